// Turning request-targets into files under a served folder, and the content type of what is served. The
// folder is real, with symbolic links pointing into and out of it.
#include "servers/demo_files.h"

#include "common/scratch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each test gets its own tree: a served folder named root, and beside it a folder named outside
// that no target may reach. Tests add further links to m_root as they need them.
class DemoFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_root = m_scratch.make_folder("root");
        // Each file holds its own relative name as its content. The names cover upper-case and
        // missing extensions, a plus sign and a non-ASCII letter, which the table below asks for.
        for (const char* file : {"index.html", "page.html", "abc.png", "logo.PNG", "notes.htm", "README",
                                 "a+b.html", "docs/index.html", "docs/guide.html", "name", "café.html"})
            m_scratch.write(fs::path("root") / file, file);
        m_scratch.write("outside/secret.html", "secret");
        // A relative link target is read from the folder that holds the link, so this one means
        // root/page.html. The absolute links further down lead out of root whatever folder they
        // sit in.
        fs::create_symlink("page.html", m_root / "inside-link");
        fs::create_symlink("docs", m_root / "docs-link");
        fs::create_symlink(m_scratch / "outside/secret.html", m_root / "outside-link.html");
        fs::create_symlink(m_scratch / "outside", m_root / "outside-folder");
        fs::create_symlink("../outside/secret.html", m_root / "docs/climbing-link.html");
    }

    test::ScratchFolder m_scratch;
    fs::path m_root;
};

// Each row is one request-target and the file it must give. The refusals matter as much as the
// hits: a target with dot segments is refused even when it would land back inside, as
// /docs/../page.html would.
TEST_F(DemoFilesTest, TargetsResolveAsTheTableSays) {
    struct Row {
        const char* target;
        std::optional<const char*> expected; // relative to the root; nullopt: not found
    };
    // The rows fix an order of steps. The query is cut at the first question mark, so
    // /page.html?x=/../../etc/passwd is just page.html. Escapes are then decoded before names are
    // judged: %2F separates folders like a slash, and %2e%2e is refused like two plain dots. A
    // target ending in a slash gets index.html, so /docs/ gives docs/index.html while /docs stays
    // the folder.
    const std::vector<Row> rows{
        {"/", "index.html"},
        {"", "index.html"},
        {"/page.html", "page.html"},
        {"/page.html?x=1", "page.html"},
        {"/page.html?x=/../../etc/passwd", "page.html"},
        {"//page.html", "page.html"},
        {"/docs/", "docs/index.html"},
        {"/docs//", "docs/index.html"},
        {"/docs", "docs"}, // the folder itself: no redirect adds the slash
        {"/docs%2Fguide.html", "docs/guide.html"},
        {"/%61bc.png", "abc.png"},
        {"/%61%62%63.png", "abc.png"},
        {"/a+b.html", "a+b.html"},
        {"/caf%C3%A9.html", "café.html"},
        {"/?only=query", "index.html"},
        {"/missing.png", std::nullopt},
        {"/page.html#top", std::nullopt}, // a fragment is part of the name
        {"/a/../page.html", std::nullopt},
        {"/docs/../page.html", std::nullopt},
        {"/./page.html", std::nullopt},
        {"/%2e%2e/outside/secret.html", std::nullopt},
        {"/%2E%2E/outside/secret.html", std::nullopt},
        {"/docs/%2e%2e/page.html", std::nullopt},
        {"/..%2Foutside/secret.html", std::nullopt},
        {"/%2e/page.html", std::nullopt},
        {"/a%5Cb", std::nullopt},
        {"/..%5C..%5Coutside%5Csecret.html", std::nullopt},
        {"/a%00b", std::nullopt},
        {"/page.html%00.png", std::nullopt},
        {"/C:x", std::nullopt},
        {"/page.html:stream", std::nullopt},
        {"/name.", std::nullopt},
        {"/page.html.", std::nullopt},
        {"/...", std::nullopt},
        {"/name%20", std::nullopt},
        {"/%zz", std::nullopt},
        {"/abc%4", std::nullopt},
        {"/abc%", std::nullopt},
        {"/%4g.png", std::nullopt},
        {"/%FF", std::nullopt},
        {"/%C3", std::nullopt},
        {"http://127.0.0.1:8080/page.html", std::nullopt},
        {"/inside-link", "page.html"},
        {"/docs-link/guide.html", "docs/guide.html"},
        {"/outside-link.html", std::nullopt},
        {"/outside-folder/secret.html", std::nullopt},
        {"/docs/climbing-link.html", std::nullopt},
    };
    for (const Row& row : rows) {
        // The trace names the target in a failure message, since all rows fail at the same two
        // lines.
        SCOPED_TRACE(row.target);
        auto resolved = servers::resolve_demo_file(m_root, row.target);
        // The whole path is compared, so a link must come back as the file it leads to:
        // /inside-link has to give root/page.html, not root/inside-link.
        if (row.expected)
            EXPECT_EQ(resolved, std::optional<fs::path>(m_root / *row.expected));
        else
            EXPECT_EQ(resolved, std::nullopt);
    }
}

TEST_F(DemoFilesTest, RootItselfCountsAsInside) {
    // A root whose name is a prefix of a sibling's must not let the sibling in.
    m_scratch.write("root-sibling/page.html", "sibling");
    // The full path of root-sibling begins with the full path of root as text. A check that
    // compared characters instead of whole path components would accept it.
    fs::create_symlink(m_scratch / "root-sibling", m_root / "sibling-link");
    EXPECT_EQ(servers::resolve_demo_file(m_root, "/sibling-link/page.html"), std::nullopt);
    // This link leads to the served folder itself, the edge of what counts as inside.
    // /self/page.html must therefore resolve to root/page.html.
    fs::create_symlink(".", m_root / "self");
    EXPECT_EQ(servers::resolve_demo_file(m_root, "/self/page.html"),
              std::optional<fs::path>(m_root / "page.html"));
}

// Only the name is judged here: the paths lie under /served, which the test never creates.
TEST(DemoContentType, ChosenByExtension) {
    struct Row {
        std::string name;
        const char* type;
    };
    // The last extension decides, in any letter case, so app.js.map is not a script. A name that
    // is only a dot and letters, such as .html, has no extension by the rules of std::filesystem,
    // while .hidden.png has one. A dot in a folder's name does not count, as folder.png/inside
    // shows.
    const std::vector<Row> rows{
        {"app.js", "text/javascript; charset=utf-8"},
        {"site.css", "text/css; charset=utf-8"},
        {"index.html", "text/html; charset=utf-8"},
        {"INDEX.HTML", "text/html; charset=utf-8"},
        {"data.json", "application/json; charset=utf-8"},
        {"logo.svg", "image/svg+xml"},
        {"logo.PNG", "image/png"},
        {"photo.jpg", "image/jpeg"},
        {"photo.JPeG", "image/jpeg"},
        {"anim.gif", "image/gif"},
        {"pic.webp", "image/webp"},
        {"favicon.ico", "image/x-icon"},
        {"font.woff", "font/woff"},
        {"font.woff2", "font/woff2"},
        {"archive.tar.gz", "application/octet-stream"},
        {"notes.htm", "application/octet-stream"},
        {"notes.txt", "application/octet-stream"},
        {"module.mjs", "application/octet-stream"},
        {"app.js.map", "application/octet-stream"},
        {"README", "application/octet-stream"},
        {".html", "application/octet-stream"},
        {".hidden.png", "image/png"},
        {"trailing.", "application/octet-stream"},
        {"bad.\xFFpng", "application/octet-stream"},
        {"folder.png/inside", "application/octet-stream"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(servers::demo_content_type(fs::path("/served") / row.name), row.type);
    }
}

// The link is called picture, without an extension, so the type can only come from the resolved
// path abc.png. This is why the type is asked for after resolving and not from the request-target.
TEST_F(DemoFilesTest, LinkedFilesTakeTheTypeOfTheirTarget) {
    fs::create_symlink("abc.png", m_root / "picture");
    auto resolved = servers::resolve_demo_file(m_root, "/picture");
    ASSERT_TRUE(resolved);
    EXPECT_EQ(servers::demo_content_type(*resolved), "image/png");
}

} // namespace
