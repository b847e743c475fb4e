// The local portal: start_local_portal's checks, page generation and reuse against small installations whose
// bin/hollowmere is a bash script, every route on the wire, and the reference kit served through
// hollowmere-invoke.
#include "servers/local_portal.h"

#include "common/fifo.h"
#include "common/installation.h"
#include "common/scratch.h"
#include "servers/invoke_session.h"
#include "servers/wire_client.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::string_view json_type = "application/json; charset=utf-8";
constexpr std::string_view text_type = "text/plain; charset=utf-8";
constexpr std::string_view html_type = "text/html; charset=utf-8";
// Adjacent raw literals join into one line of JSON with no space between the pieces, so the
// expected body is a single unbroken object.
constexpr std::string_view owner =
    R"({"status":"OK","data":{"username":"owner","display_name":"This computer",)"
    R"("groups":["admins"],"has_totp":false,"has_webauthn":false}})";
constexpr std::string_view home_server_refusal =
    R"({"error":"This service runs on a home server. The local portal serves your generated pages only."})";
constexpr std::string_view read_only_refusal =
    R"({"error":"The local portal serves your generated pages read-only. Live editing needs a home server."})";
// Expected when the tool exits with 0 but leaves no pages behind, so a clean exit status alone
// does not count as a finished build.
constexpr std::string_view not_generated =
    "This installation's portal pages haven't been generated yet. From a terminal, run: hollowmere build";

// A tool that generates the journey page (and index.html when config/with-index exists) and counts its runs
// in build-runs, found from its own location as the real tool does.
constexpr std::string_view generating_tool =
    "#!/bin/bash\n"
    "root=\"$(cd \"$(dirname \"$0\")/..\" && pwd)\"\n"
    "echo run >> \"$root/build-runs\"\n"
    "[ \"$1\" = build ] || { echo 'usage: hollowmere build' >&2; exit 2; }\n"
    "mkdir -p \"$root/build/site/journey\"\n"
    "printf 'journey of %s' \"$(basename \"$root\")\" > \"$root/build/site/journey/index.html\"\n"
    "printf 'body{}' > \"$root/build/site/theme.css\"\n"
    "if [ -e \"$root/config/with-index\" ]; then printf 'home' > \"$root/build/site/index.html\"; fi\n";

// GoogleTest builds a new fixture for each test, so no portal carries over from one test to the
// next. Members are destroyed in reverse order: m_portals goes before m_scratch, so the portal
// state is gone before the folder it refers to.
class LocalPortalTest : public ::testing::Test {
  protected:
    // The name becomes the folder's name, which the default tool prints into its page:
    // installation("second") generates "journey of second". That is how a test can tell which
    // installation answered.
    fs::path installation(const std::string& name, std::string_view tool = generating_tool) {
        return test::make_installation(m_scratch / name,
                                       test::InstallationLayout().with_tool(std::string(tool)));
    }

    // Counts newlines, one per run. The tool adds its line before it checks its argument, so a run
    // with the wrong argument is counted too. A tool that was not run leaves no build-runs file,
    // and the tests expect 0 in that case.
    int build_runs(const fs::path& root) {
        std::string runs = test::ScratchFolder::read_file(root / "build-runs");
        return static_cast<int>(std::count(runs.begin(), runs.end(), '\n'));
    }

    // Passes the same m_portals on every call, so a second start in one test meets whatever the
    // first one left there. Reuse, replacement and cleanup are all tested through that shared
    // state.
    support::Result<std::string> start(const fs::path& root) {
        return servers::start_local_portal(root.string(), m_portals);
    }

    // ADD_FAILURE records the error without ending the test, because the fatal ASSERT macros
    // cannot be used in a function that returns a value. The 0 stands for "no portal", so callers
    // compare the port with 0 before relying on it.
    int start_port(const fs::path& root) {
        auto url = start(root);
        if (!url) {
            ADD_FAILURE() << url.error();
            return 0;
        }
        return test::port_of(*url);
    }

    test::ScratchFolder m_scratch;
    servers::LocalPortals m_portals;
};

// An installation with generated pages and every shared folder, all written by the test.
class LocalPortalRoutesTest : public LocalPortalTest {
  protected:
    // The pages are written before the start, so the portal finds a journey page and has no reason
    // to run the tool. If it did run, the page would read "journey of hollowmere" and the
    // comparisons with "journey" would fail.
    void SetUp() override {
        m_root = installation("hollowmere");
        // The contents all differ, so a body shows which folder a route was served from. The file
        // called auth shares its name with a refused route prefix, which lets the route table tell
        // /auth from /auth/login.
        for (auto [file, content] : std::vector<std::pair<const char*, const char*>>{
                 {"build/site/journey/index.html", "journey"},
                 {"build/site/theme.css", "body{}"},
                 {"build/site/index.html", "home"},
                 {"build/site/auth", "a file called auth"},
                 {"catalog/api/catalog.json", R"({"apps":[]})"},
                 {"catalog/api/index.html", "catalog index"},
                 {"apps/shared/theme.js", "theme()"},
                 {"apps/shared/freshness.js", "fresh()"},
                 {"apps/shared/i18n/en.json", R"({"hello":"Hello"})"},
                 {"docs/assets/brand/logo.svg", "<svg/>"},
                 {"secret.html", "outside the site"},
             })
            test::ScratchFolder::write_file(m_root / file, content);
        // Has to follow the writes: the shared folders are fixed when the portal starts, so a
        // catalog or apps folder made later would not be served.
        m_port = start_port(m_root);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no route is tried
        // against port 0.
        ASSERT_NE(m_port, 0);
    }

    // Sends whichever method it is given, HEAD included, and returns the whole raw response, so
    // comparisons cover the status line and headers as well as the body.
    std::string get(std::string_view method, std::string_view target) {
        return test::exchange(m_port, test::request_for(m_port, method, target));
    }

    fs::path m_root;
    int m_port = 0;
};

// Each row gives method, target, status, content type and body, and the HEAD rows add true. The
// method is judged before the path: POST /settings-api/network gets 405 where GET gets 404, and
// lower-case "get" is refused as well. A query is ignored when a file is looked up, and a folder
// needs its final slash: /journey/ finds index.html while /journey is not found.
TEST_F(LocalPortalRoutesTest, RoutesAnswerExactly) {
    test::expect_routes(
        m_port, {
                    {"GET", "/auth/api/user/info", "200 OK", json_type, owner},
                    {"GET", "/auth/api/user/info/?x=1", "200 OK", json_type, owner},
                    {"HEAD", "/auth/api/user/info", "200 OK", json_type, owner, true},
                    {"GET", "/auth/login", "404 Not Found", json_type, home_server_refusal},
                    {"GET", "/settings-api/network", "404 Not Found", json_type, home_server_refusal},
                    {"GET", "/settings-api", "404 Not Found", json_type, home_server_refusal},
                    {"GET", "/ingest-api/status", "404 Not Found", json_type, home_server_refusal},
                    {"HEAD", "/ingest-api/status", "404 Not Found", json_type, home_server_refusal, true},
                    {"GET", "/auth", "200 OK", "application/octet-stream", "a file called auth"},
                    {"POST", "/settings-api/network", "405 Method Not Allowed", json_type, read_only_refusal},
                    {"PUT", "/", "405 Method Not Allowed", json_type, read_only_refusal},
                    {"get", "/", "405 Method Not Allowed", json_type, read_only_refusal},
                    {"GET", "/", "200 OK", html_type, "home"},
                    {"GET", "/?tab=2", "200 OK", html_type, "home"},
                    {"GET", "/journey/", "200 OK", html_type, "journey"},
                    {"HEAD", "/journey/", "200 OK", html_type, "journey", true},
                    {"GET", "/journey", "404 Not Found", text_type, "Not found"},
                    {"GET", "/theme.css", "200 OK", "text/css; charset=utf-8", "body{}"},
                    {"GET", "/api/catalog.json", "200 OK", json_type, R"({"apps":[]})"},
                    {"GET", "/api/", "200 OK", html_type, "catalog index"},
                    {"GET", "/api", "404 Not Found", text_type, "Not found"},
                    {"GET", "/api/../secret.html", "404 Not Found", text_type, "Not found"},
                    {"GET", "/theme.js", "200 OK", "text/javascript; charset=utf-8", "theme()"},
                    {"GET", "/freshness.js?v=3", "200 OK", "text/javascript; charset=utf-8", "fresh()"},
                    {"GET", "/i18n/en.json", "200 OK", json_type, R"({"hello":"Hello"})"},
                    {"GET", "/assets/logo.svg", "200 OK", "image/svg+xml", "<svg/>"},
                    {"GET", "/assets/", "404 Not Found", text_type, "Not found"},
                    {"GET", "/%2e%2e/secret.html", "404 Not Found", text_type, "Not found"},
                    {"GET", "/missing.html", "404 Not Found", text_type, "Not found"},
                    {"HEAD", "/missing.html", "404 Not Found", text_type, "Not found", true},
                });
}

TEST_F(LocalPortalRoutesTest, AnotherAccountGetsNothing) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "Acting as another account needs root (setpriv).";
    // The installation's files may be closed to other accounts; its server must be as well.
    std::string url = "http://127.0.0.1:" + std::to_string(m_port) + "/journey/";
    // The second argument makes curl run as another account. The connection has to close with no
    // bytes sent, not even an error page.
    auto stranger = test::fetch_with_curl(url, true);
    EXPECT_TRUE(test::closed_without_answer(stranger)) << "exit " << stranger.exit_status.value_or(-1);
    // The same address then answers this account, which shows that the refusal depended on who
    // asked and that the server kept running after it. This local name hides the JSON constant
    // called owner.
    auto owner = test::fetch_with_curl(url, false);
    EXPECT_EQ(owner.output, "journey");
}

// Files are removed while the portal is running, so these answers show that it looks at the disk
// for each request instead of remembering what was there at the start.
TEST_F(LocalPortalRoutesTest, RootFallsBackToTheJourneyThenToNotFound) {
    fs::remove(m_root / "build/site/index.html");
    EXPECT_EQ(get("GET", "/"), test::redirect_bytes("/journey/"));
    // The query is dropped: /?tab=2 is sent to plain /journey/.
    EXPECT_EQ(get("GET", "/?tab=2"), test::redirect_bytes("/journey/"));
    EXPECT_EQ(get("HEAD", "/"), test::redirect_bytes("/journey/"));
    EXPECT_EQ(get("GET", "/missing"), test::response_bytes("404 Not Found", text_type, "Not found"))
        << "only a request for / is redirected";
    // With the journey page gone as well, a redirect would only lead to a missing page, so / has
    // to answer 404 itself.
    fs::remove(m_root / "build/site/journey/index.html");
    EXPECT_EQ(get("GET", "/"), test::response_bytes("404 Not Found", text_type, "Not found"));
    EXPECT_EQ(get("HEAD", "/"), test::response_bytes("404 Not Found", text_type, "Not found", true));
}

TEST_F(LocalPortalRoutesTest, AFifoInTheTreeNeverHoldsTheServerUp) {
    // The server opens a file before it looks at what it is, so a FIFO here is met exactly where one
    // swapped in over a page would be: in the open.
    auto fifo = test::make_fifo(m_root / "build/site/stuck.html");
    // Declared outside the lambda so that the response can still be compared after the timed call
    // has returned.
    std::string answer;
    EXPECT_TRUE(test::finishes_despite_fifos({fifo}, [&] { answer = get("GET", "/stuck.html"); }))
        << "the server waited for a writer";
    EXPECT_EQ(answer, test::response_bytes("404 Not Found", text_type, "Not found"));
    // An ordinary page requested afterwards shows that the FIFO left nothing in the server
    // blocked.
    EXPECT_EQ(get("GET", "/theme.css"), test::response_bytes("200 OK", "text/css; charset=utf-8", "body{}"));
}

TEST_F(LocalPortalTest, MissingSharedFoldersAreNotFound) {
    auto root = installation("bare");
    // With a journey page already present the tool is not needed, so the installation has pages
    // but none of the shared folders.
    test::ScratchFolder::write_file(root / "build/site/journey/index.html", "journey");
    int port = start_port(root);
    ASSERT_NE(port, 0);
    // Made after the start: the portal's folders were fixed when it started.
    test::ScratchFolder::write_file(root / "catalog/api/catalog.json", "{}");
    // By now catalog.json exists on disk and must still be not found, while the other targets have
    // no file at all. Both cases give the same plain 404.
    for (const char* target :
         {"/api/catalog.json", "/api/", "/theme.js", "/i18n/en.json", "/assets/logo.svg"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(test::exchange(port, test::request_for(port, "GET", target)),
                  test::response_bytes("404 Not Found", text_type, "Not found"));
    }
}

TEST_F(LocalPortalTest, PagesAreGeneratedOnceThenTheAddressIsReused) {
    auto root = installation("hollowmere");
    auto first = start(root);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(build_runs(root), 1);
    int port = test::port_of(*first);
    // The tool writes index.html only if config/with-index exists. It does not here, so /
    // redirects to the generated journey page.
    EXPECT_EQ(test::exchange(port, test::request_for(port, "GET", "/")), test::redirect_bytes("/journey/"));
    EXPECT_EQ(test::exchange(port, test::request_for(port, "GET", "/journey/")),
              test::response_bytes("200 OK", html_type, "journey of hollowmere"));

    // The first portal is still running, so the same URL, port included, has to come back and the
    // run count has to stay at 1.
    auto second = start(root);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(build_runs(root), 1);

    // Another spelling of the same folder is the same installation.
    auto third = servers::start_local_portal((root / "scripts" / "..").string() + "/", m_portals);
    ASSERT_TRUE(third) << third.error();
    EXPECT_EQ(*third, *first);
}

// The tool exits with 1, so running it would make the start fail. A successful start is therefore
// enough to show that it was left alone.
TEST_F(LocalPortalTest, ExistingPagesAreNeverRegenerated) {
    auto root = installation("built", "#!/bin/bash\necho 'must not run' >&2\nexit 1\n");
    test::ScratchFolder::write_file(root / "build/site/journey/index.html", "journey");
    EXPECT_TRUE(start(root));
}

TEST_F(LocalPortalTest, AnotherInstallationReplacesThePortal) {
    auto first_root = installation("first");
    auto second_root = installation("second");
    int first = start_port(first_root);
    int second = start_port(second_root);
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);
    EXPECT_NE(first, second);
    // Starting the second installation has to shut the first one's listener as well as replace the
    // record, since m_portals holds one portal at a time.
    EXPECT_TRUE(test::refuses_connections(first));
    EXPECT_EQ(test::exchange(second, test::request_for(second, "GET", "/journey/")),
              test::response_bytes("200 OK", html_type, "journey of second"));
    ASSERT_TRUE(m_portals.value);
    EXPECT_EQ(m_portals.value->root, second_root);
}

TEST_F(LocalPortalTest, AnEndedPortalIsReplaced) {
    auto root = installation("hollowmere");
    int first = start_port(root);
    // Touches only the server inside the record and leaves m_portals.value set. The next start
    // must therefore notice that the server has ended instead of handing back its old address.
    m_portals.value->server.release();
    int second = start_port(root);
    EXPECT_NE(first, second);
    EXPECT_NE(second, 0);
    // The pages from the first start are still on disk, so replacing the server does not generate
    // them again.
    EXPECT_EQ(build_runs(root), 1);
}

TEST_F(LocalPortalTest, StartFailures) {
    // Builds the path that the error messages quote. The name passed in must equal the row's own
    // name, because that name is also the installation's folder.
    auto tool_path = [this](const char* name) { return (m_scratch / name / "bin" / "hollowmere").string(); };
    struct Row {
        const char* name;
        std::string tool;
        std::string message;
    };
    // The tool's error output becomes the message with surrounding blanks trimmed: "  Could not
    // read the archive.\n\n" loses its two leading spaces and both newlines. Standard output is
    // not used, so "lots of output" still gives the general sentence. In the last row the script
    // exists but its interpreter does not, and the system reports that as "No such file or
    // directory".
    const std::vector<Row> rows{
        {"tool fails with a message",
         "#!/bin/bash\nprintf '  Could not read the archive.\\n\\n' >&2\nexit 3\n",
         "Could not read the archive."},
        {"tool fails silently", "#!/bin/bash\necho 'lots of output'\nexit 1\n",
         tool_path("tool fails silently") + " stopped before Hollowmere was ready."},
        {"tool ends by a signal", "#!/bin/bash\nkill -9 $$\n",
         tool_path("tool ends by a signal") + " stopped before Hollowmere was ready."},
        {"tool leaves no site", "#!/bin/bash\nexit 0\n", std::string(not_generated)},
        {"tool cannot start", "#!/nonexistent/interpreter\n",
         "Could not start " + tool_path("tool cannot start") + ": No such file or directory"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto root = installation(row.name, row.tool);
        auto result = start(root);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), row.message);
        // All rows share one m_portals, so this also makes sure that the next row starts with no
        // portal recorded.
        EXPECT_FALSE(m_portals.value.has_value());
    }
}

// The installation is checked before its tool is run: the tool here would succeed, yet the count
// stays at 0.
TEST_F(LocalPortalTest, InstallationChecksComeFirst) {
    auto not_ready = test::make_installation(
        m_scratch / "not-ready",
        test::InstallationLayout().with_tool(std::string(generating_tool)).not_ready());
    auto result = start(not_ready);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "This Hollowmere installation is not ready yet.");
    EXPECT_EQ(build_runs(not_ready), 0);

    result = start(m_scratch / "missing");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Could not find this Hollowmere installation.");

    // A path made only of spaces is treated as missing, with a message of its own instead of the
    // one for a folder that cannot be found.
    result = servers::start_local_portal("   ", m_portals);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Installation folder is required.");
}

// The running portal is given up even though its replacement fails to start. Afterwards nothing is
// recorded and the first port refuses connections, so a caller cannot go on using the previous
// installation's pages by mistake.
TEST_F(LocalPortalTest, AFailedStartLeavesNoPortalRunning) {
    int first = start_port(installation("first"));
    ASSERT_NE(first, 0);
    auto failing = installation("failing", "#!/bin/bash\necho 'Build failed.' >&2\nexit 1\n");
    auto result = start(failing);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Build failed.");
    EXPECT_FALSE(m_portals.value.has_value());
    EXPECT_TRUE(test::refuses_connections(first));
}

TEST_F(LocalPortalTest, UnreadableStateIsReported) {
    auto root = installation("hollowmere");
    m_portals.is_poisoned = true;
    auto result = start(root);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Could not read the local portal state.");
    // The state is checked before any work is done, so a start that cannot use it does not run the
    // tool either.
    EXPECT_EQ(build_runs(root), 0);
}

// The reference kit's own tool generates the pages; the portal is started through the real command and read
// with curl as a browser would, following the redirect.
TEST(KitPortal, ServesTheGeneratedPagesThroughTheCommand) {
    // Declared before the session, so it is destroyed after it and the folder outlives the session
    // that serves from it.
    test::ScratchFolder scratch;
    auto root = scratch / "hollowmere";
    // Works on a copy because the tool writes build/site inside its own installation, which would
    // otherwise change the test data. Without the recursive option the subfolders would be left
    // out.
    fs::copy(fs::path(HOLLOWMERE_TEST_DATA) / "kit", root, fs::copy_options::recursive);
    // The database is a zero-byte file, and the journey page is expected to say further down that
    // the archive is empty.
    test::ScratchFolder::write_file(root / "local/db/hollowmere.sqlite", "");

    test::InvokeSession session;
    std::string url = session.address("start_local_portal", {{"instancePath", root.string()}});
    ASSERT_NE(test::port_of(url), 0) << url;
    EXPECT_TRUE(fs::is_regular_file(root / "build/site/journey/index.html"));
    // The second call goes through the same session and must return the same address, so the
    // portal's state lasts from one command to the next.
    EXPECT_EQ(session.address("start_local_portal", {{"instancePath", root.string()}}), url);

    // If curl cannot be started, the failure is recorded and an empty string returned, so the
    // comparisons that follow fail without reading a missing outcome.
    auto curl = [](std::vector<std::string> arguments) {
        auto outcome = support::run_process(
            {.program = "curl", .arguments = std::move(arguments), .working_folder = {}, .input = {}});
        EXPECT_TRUE(outcome && outcome->succeeded());
        return outcome ? outcome->output : std::string();
    };
    // With -i and no -L, curl shows the redirect itself. The next call adds -L and follows it to
    // the page.
    EXPECT_EQ(curl({"-sS", "-i", url}), test::redirect_bytes("/journey/"));
    std::string journey = curl({"-sS", "-L", url});
    EXPECT_NE(journey.find("Your journey"), std::string::npos) << journey;
    EXPECT_NE(journey.find("Your archive is empty."), std::string::npos) << journey;
    // The paths have no leading slash because the portal's address already ends with one.
    for (const char* path : {"theme.css", "theme.js", "freshness.js", "i18n/en.json", "assets/logo.svg",
                             "api/catalog.json", "api/", "store/"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(curl({"-sS", "-o", "/dev/null", "-w", "%{http_code}", url + path}), "200");
    }
    // Without -f, curl exits with 0 on a 404, so the success check inside the lambda still holds
    // and the status code can be compared.
    EXPECT_EQ(curl({"-sS", "-o", "/dev/null", "-w", "%{http_code}", url + "settings-api/network"}), "404");

    // The whole object is compared, so a failed command must answer with the error and no other
    // key.
    support::Json missing =
        session.call("start_local_portal", {{"instancePath", (scratch / "nowhere").string()}});
    EXPECT_EQ(missing, support::Json({{"error", "Could not find this Hollowmere installation."}}));
    // The key is spelt instance_path where the command expects instancePath. The call must be
    // rejected for the missing key, even though the folder it names is valid.
    support::Json misspelt = session.call("start_local_portal", {{"instance_path", root.string()}});
    EXPECT_EQ(
        misspelt["error"],
        "invalid args `instancePath` for command `start_local_portal`: missing required key instancePath");
}

} // namespace
