// The demo server: start_demo's checks and reuse, then every route on the wire, in process against a small
// demo folder and through hollowmere-invoke against the bundled demo archive.
#include "servers/demo_server.h"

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
constexpr std::string_view user = R"({"status":"OK","data":{"username":"demo","display_name":"Demo owner",)"
                                  R"("groups":["admins"],"has_totp":false,"has_webauthn":false}})";
constexpr std::string_view network =
    R"({"values":{"DOMAIN":"demo.hollowmere.invalid","SITE_URL":"","EMAIL":"owner@demo.hollowmere.invalid",)"
    R"("WG_ENABLED":"1","WG_PORT":"51820"},"dns_env_vars":[]})";
// Two refusals with different shapes: this body goes with status 409, while queue_action below
// reports its error inside a 200 answer.
constexpr std::string_view read_only = R"({"error":"This bundled demo is read-only."})";
constexpr std::string_view method_refusal = R"({"error":"Method not allowed."})";
constexpr std::string_view queue_action = R"({"status":"error","message":"The bundled demo is read-only."})";
constexpr std::string_view state_unavailable = R"({"error":"The bundled demo state is unavailable."})";
// The spaces after the colon and comma and the final newline are deliberate test data: a server
// that parsed the state and wrote it out again compactly would change them and fail the
// comparison.
constexpr std::string_view state = "{\"any\": [\"bytes\", 1]}\n";
constexpr std::string_view index_page = "<!DOCTYPE html><title>Demo</title>";

// A resource folder holding a small demo: the two required files, the settings state and a few pages.
class DemoServerTest : public ::testing::Test {
  protected:
    void SetUp() override { make_demo(); }

    // Kept apart from SetUp so that StartFailures can rebuild an intact demo before each row
    // damages it.
    void make_demo() {
        m_scratch.write("resources/demo/index.html", index_page);
        m_scratch.write("resources/demo/demo-manifest.json", R"({"version":"test"})");
        m_scratch.write("resources/demo/api/settings-state.json", state);
        m_scratch.write("resources/demo/photos/harbour.svg", "<svg/>");
        m_scratch.write("resources/demo/docs/index.html", "docs");
        // This file lies outside the demo folder, in the scratch folder itself, so its text must
        // never appear in an answer.
        m_scratch.write("outside.html", "outside");
    }

    fs::path resources() const { return m_scratch / "resources"; }
    fs::path demo() const { return m_scratch / "resources" / "demo"; }

    // Starts or reuses the server in m_servers and returns its port, or 0 after recording the
    // failure. GoogleTest's ASSERT macros return void and cannot be used in a function returning
    // int, so callers that need a running server check for 0 themselves.
    int start() {
        auto url = servers::start_demo(resources(), m_servers);
        if (!url) {
            ADD_FAILURE() << url.error();
            return 0;
        }
        return test::port_of(*url);
    }

    // Members are destroyed in reverse order, so m_servers goes before the folder it serves from.
    // Swapping the two would remove the files first.
    test::ScratchFolder m_scratch;
    servers::DemoServers m_servers;
};

// One server answers the whole table, so a row must not depend on what an earlier one did. Each
// row gives method, target, status, type and body; a final true marks a HEAD request.
TEST_F(DemoServerTest, RoutesAnswerExactly) {
    int port = start();
    ASSERT_NE(port, 0);
    // The rows show which rule wins. Fixed routes ignore a query and trailing slashes. Anything
    // else starting with /settings-api or /ingest-api is a 409 for any method tried; the match is
    // on plain text, so /settings-apix counts but /x/settings-api does not. Queue entries such as
    // queue/42 answer GET with 200, but queue/ without an entry, or PUT, falls back to 409.
    // Elsewhere methods other than GET and HEAD get 405, and lower-case get is such a method. What
    // remains is looked up as a file, and a folder without its slash, such as /docs, is a 404.
    test::expect_routes(
        port, {
                  {"GET", "/auth/api/user/info", "200 OK", json_type, user},
                  {"GET", "/auth/api/user/info/", "200 OK", json_type, user},
                  {"GET", "/auth/api/user/info?x=1", "200 OK", json_type, user},
                  {"GET", "/auth/api/user/info//?x=1", "200 OK", json_type, user},
                  {"HEAD", "/auth/api/user/info", "200 OK", json_type, user, true},
                  {"GET", "/settings-api/state", "200 OK", json_type, state},
                  {"HEAD", "/settings-api/state", "200 OK", json_type, state, true},
                  {"GET", "/settings-api/network", "200 OK", json_type, network},
                  {"HEAD", "/settings-api/network/", "200 OK", json_type, network, true},
                  {"GET", "/settings-api/coach_list", "200 OK", json_type, R"({"pending":[],"approved":[]})"},
                  {"GET", "/settings-api/drift_queue", "200 OK", json_type, R"({"groups":[]})"},
                  {"GET", "/settings-api/review_queue?page=2", "200 OK", json_type,
                   R"({"items":[],"category_labels":{}})"},
                  {"GET", "/settings-api/queue/42", "200 OK", json_type, queue_action},
                  {"GET", "/settings-api/queue/42/approve", "200 OK", json_type, queue_action},
                  {"GET", "/settings-api/queue", "409 Conflict", json_type, read_only},
                  {"GET", "/settings-api/queue/", "409 Conflict", json_type, read_only},
                  {"GET", "/settings-api/other", "409 Conflict", json_type, read_only},
                  {"HEAD", "/settings-api/other", "409 Conflict", json_type, read_only, true},
                  {"GET", "/settings-api", "409 Conflict", json_type, read_only},
                  {"GET", "/settings-apix", "409 Conflict", json_type, read_only},
                  {"GET", "/ingest-api/upload", "409 Conflict", json_type, read_only},
                  {"POST", "/settings-api/network", "409 Conflict", json_type, read_only},
                  {"POST", "/ingest-api", "409 Conflict", json_type, read_only},
                  {"HEAD", "/ingest-api/status", "409 Conflict", json_type, read_only, true},
                  {"PUT", "/settings-api/queue/42", "409 Conflict", json_type, read_only},
                  {"POST", "/index.html", "405 Method Not Allowed", json_type, method_refusal},
                  {"DELETE", "/", "405 Method Not Allowed", json_type, method_refusal},
                  {"get", "/", "405 Method Not Allowed", json_type, method_refusal},
                  {"head", "/auth/api/user/info", "405 Method Not Allowed", json_type, method_refusal},
                  {"POST", "/auth/api/user/info", "405 Method Not Allowed", json_type, method_refusal},
                  {"POST", "/x/settings-api", "405 Method Not Allowed", json_type, method_refusal},
                  {"GET", "/", "200 OK", "text/html; charset=utf-8", index_page},
                  {"GET", "/?tab=2", "200 OK", "text/html; charset=utf-8", index_page},
                  {"HEAD", "/index.html", "200 OK", "text/html; charset=utf-8", index_page, true},
                  {"GET", "/demo-manifest.json", "200 OK", json_type, R"({"version":"test"})"},
                  {"GET", "/photos/harbour.svg", "200 OK", "image/svg+xml", "<svg/>"},
                  {"GET", "/docs/", "200 OK", "text/html; charset=utf-8", "docs"},
                  {"GET", "/docs", "404 Not Found", text_type, "Not found"},
                  {"GET", "/api/settings-state.json", "200 OK", json_type, state},
                  {"GET", "/missing.png", "404 Not Found", text_type, "Not found"},
                  {"HEAD", "/missing.png", "404 Not Found", text_type, "Not found", true},
                  {"GET", "/%2e%2e/outside.html", "404 Not Found", text_type, "Not found"},
                  {"GET", "/auth/login", "404 Not Found", text_type, "Not found"},
              });
}

TEST_F(DemoServerTest, AServedFileLeavesInOneWrite) {
    // A stylesheet the size of the demo's own: its head and body must reach the client together, never a head
    // alone that the body follows later.
    std::string stylesheet(10000, 'a');
    m_scratch.write("resources/demo/assets/demo.css", stylesheet);
    int port = start();
    ASSERT_NE(port, 0);
    for (const char* method : {"GET", "HEAD"}) {
        SCOPED_TRACE(method);
        test::WireClient client(port);
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send(test::request_for(port, method, "/assets/demo.css")));
        // The first arrival alone is compared with the complete response. If the head came by
        // itself, the GET comparison would lack the 10000 bytes of the body and fail.
        EXPECT_EQ(client.read_first_arrival(),
                  test::response_bytes("200 OK", "text/css; charset=utf-8", stylesheet,
                                       std::string_view(method) == "HEAD"));
    }
}

// What counts is where a link ends, not how it is written: it may be relative, absolute or pass
// through a parent folder.
TEST_F(DemoServerTest, LinksAreServedOnlyWhereTheyLeadInside) {
    fs::create_symlink("photos/harbour.svg", demo() / "harbour-link");
    fs::create_symlink(demo() / "photos", demo() / "pictures");
    // Read from demo/docs, this path climbs to resources and comes down again to
    // demo/docs/index.html. It leaves the served folder on the way but ends inside, so it must be
    // served.
    fs::create_symlink("../../demo/docs/index.html", demo() / "docs/climbing-back.html");
    fs::create_symlink(m_scratch / "outside.html", demo() / "outside-link.html");
    fs::create_symlink("../../outside.html", demo() / "photos/escape.html");
    int port = start();
    ASSERT_NE(port, 0);
    // The link without an extension is sent as image/svg+xml, the type of its target. /pictures/
    // reaches the photos folder but is a 404, because that folder holds no index.html.
    test::expect_routes(port,
                        {
                            {"GET", "/harbour-link", "200 OK", "image/svg+xml", "<svg/>"},
                            {"HEAD", "/harbour-link", "200 OK", "image/svg+xml", "<svg/>", true},
                            {"GET", "/pictures/harbour.svg", "200 OK", "image/svg+xml", "<svg/>"},
                            {"GET", "/pictures/", "404 Not Found", text_type, "Not found"},
                            {"GET", "/docs/climbing-back.html", "200 OK", "text/html; charset=utf-8", "docs"},
                            {"GET", "/outside-link.html", "404 Not Found", text_type, "Not found"},
                            {"GET", "/photos/escape.html", "404 Not Found", text_type, "Not found"},
                        });
}

TEST_F(DemoServerTest, SettingsStateIsReadOnEveryRequest) {
    int port = start();
    ASSERT_NE(port, 0);
    // The file changes after the server has started, so an answer kept from the start would fail
    // here. The new content is not JSON and must still go out as it is, with status 200 and the
    // JSON type.
    m_scratch.write("resources/demo/api/settings-state.json", "changed");
    EXPECT_EQ(test::exchange(port, test::request_for(port, "GET", "/settings-api/state")),
              test::response_bytes("200 OK", json_type, "changed"));
    // With the file gone the server has to keep answering: a 500 with a fixed JSON body, for HEAD
    // as well as GET.
    fs::remove(demo() / "api" / "settings-state.json");
    EXPECT_EQ(test::exchange(port, test::request_for(port, "GET", "/settings-api/state")),
              test::response_bytes("500 Internal Server Error", json_type, state_unavailable));
    EXPECT_EQ(test::exchange(port, test::request_for(port, "HEAD", "/settings-api/state")),
              test::response_bytes("500 Internal Server Error", json_type, state_unavailable, true));
}

TEST_F(DemoServerTest, AnotherAccountGetsNothing) {
    // Without root the test cannot switch to another account, so it is reported as skipped rather
    // than passed.
    if (::geteuid() != 0)
        GTEST_SKIP() << "Acting as another account needs root (setpriv).";
    std::string url = "http://127.0.0.1:" + std::to_string(start()) + "/docs/";
    auto stranger = test::fetch_with_curl(url, true);
    // The stranger must get no HTTP answer at all, not even an error status. The -1 in the message
    // stands for a curl run that left no exit status.
    EXPECT_TRUE(test::closed_without_answer(stranger)) << "exit " << stranger.exit_status.value_or(-1);
    // The same address fetched without switching accounts shows that the server was up and the
    // page existed, so the refusal above was about who asked.
    auto owner = test::fetch_with_curl(url, false);
    EXPECT_EQ(owner.output, "docs");
}

TEST_F(DemoServerTest, OneServerIsReusedWhileItRuns) {
    // Both calls share m_servers, which is where start_demo finds the running server. Equal
    // addresses mean that the second call started nothing new.
    auto first = servers::start_demo(resources(), m_servers);
    auto second = servers::start_demo(resources(), m_servers);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
    EXPECT_NE(test::port_of(*first), 0) << *first;

    // A server whose thread has ended is replaced by a new one on a new port.
    m_servers.value->release();
    // After the release the slot still holds a server, but one that no longer runs. start_demo has
    // to notice this and not hand out the old address again.
    auto third = servers::start_demo(resources(), m_servers);
    ASSERT_TRUE(third) << third.error();
    EXPECT_NE(*third, *first);
    // The old port must be closed as well as replaced; the new one is then asked for a page to
    // prove that it really serves.
    EXPECT_TRUE(test::refuses_connections(test::port_of(*first)));
    int port = test::port_of(*third);
    EXPECT_EQ(test::exchange(port, test::request_for(port, "GET", "/")),
              test::response_bytes("200 OK", "text/html; charset=utf-8", index_page));
}

// Every way a start can fail, with its exact message. A missing demo folder and a damaged one are
// told apart: removing the folder gives the "does not contain" text, while a file in its place or
// a missing required page gives "incomplete".
TEST_F(DemoServerTest, StartFailures) {
    struct Row {
        const char* name;
        // Runs after the demo has been rebuilt and breaks one thing in it. The first row damages
        // nothing, since its empty resource folder is the fault.
        std::function<void()> damage;
        fs::path resource_folder;
        const char* message;
    };
    const std::vector<Row> rows{
        {"no resource folder known", [] {}, fs::path(),
         "Could not locate the bundled demo: the application's resource folder is unknown."},
        {"no demo folder", [this] { fs::remove_all(demo()); }, resources(),
         "This installer does not contain the Hollowmere demo. Reinstall the latest version."},
        {"demo is a file",
         [this] {
             // The folder has to go first, because a file cannot be written at a path that a
             // folder occupies.
             fs::remove_all(demo());
             m_scratch.write("resources/demo", "not a folder");
         },
         resources(), "The bundled Hollowmere demo is incomplete. Reinstall the latest version."},
        {"no manifest", [this] { fs::remove(demo() / "demo-manifest.json"); }, resources(),
         "The bundled Hollowmere demo is incomplete. Reinstall the latest version."},
        {"no index page", [this] { fs::remove(demo() / "index.html"); }, resources(),
         "The bundled Hollowmere demo is incomplete. Reinstall the latest version."},
        {"index page is a folder",
         [this] {
             // The page's name still exists, now as a folder, so a check for mere existence would
             // accept it.
             fs::remove(demo() / "index.html");
             fs::create_directory(demo() / "index.html");
         },
         resources(), "The bundled Hollowmere demo is incomplete. Reinstall the latest version."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears what the previous row left behind. After the row that turns demo into a file, for
        // example, make_demo could not create anything below that path.
        fs::remove_all(resources());
        make_demo();
        row.damage();
        // A fresh slot for each row, so no running server can be reused and hide the failure. The
        // name hides the file-level constant state inside this loop only; make_demo still writes
        // the constant.
        servers::DemoServers state;
        auto result = servers::start_demo(row.resource_folder, state);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), row.message);
        // A failed start must leave the slot empty, or a later call would find a server that never
        // came up.
        EXPECT_FALSE(state.value.has_value());
    }
}

TEST_F(DemoServerTest, UnreadableStateIsReported) {
    // The flag is set by hand on an intact demo, so the error can only come from the flag and not
    // from the folder checks.
    m_servers.is_poisoned = true;
    auto result = servers::start_demo(resources(), m_servers);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Could not read the local demo state.");
}

// Covers two events together: the server has ended and the demo can no longer be started. The
// failing call must still clear the slot instead of leaving the ended server in it.
TEST_F(DemoServerTest, ADeadServerIsRemovedEvenWhenTheNewStartFails) {
    ASSERT_NE(start(), 0);
    m_servers.value->release();
    fs::remove(demo() / "demo-manifest.json");
    ASSERT_FALSE(servers::start_demo(resources(), m_servers));
    EXPECT_FALSE(m_servers.value.has_value());
}

// The bundled demo archive, served by the real command through hollowmere-invoke.
TEST(BundledDemo, ServedThroughTheCommand) {
    // Both start_demo calls go through this one session, and the second must return the first
    // one's address, so the server has to outlive the command that started it.
    test::InvokeSession session;
    std::string url = session.address("start_demo");
    int port = test::port_of(url);
    ASSERT_NE(port, 0) << url;
    EXPECT_EQ(session.address("start_demo"), url) << "a second call reuses the running server";

    std::string manifest = test::exchange(port, test::request_for(port, "GET", "/demo-manifest.json"));
    // Head and body are parted by the first blank line; the four bytes of that separator are
    // skipped to reach the JSON.
    size_t body_start = manifest.find("\r\n\r\n");
    ASSERT_NE(body_start, std::string::npos);
    auto parsed = support::parse_json(manifest.substr(body_start + 4));
    ASSERT_TRUE(parsed && parsed->is_object()) << manifest;
    EXPECT_TRUE((*parsed)["version"].is_string());
    ASSERT_TRUE((*parsed)["pages"].is_array());
    // The manifest itself says which pages to ask for, so a page listed there but absent from the
    // archive fails here without the test knowing any page by name.
    for (const auto& page : (*parsed)["pages"]) {
        std::string target = "/" + page.get<std::string>();
        SCOPED_TRACE(target);
        std::string answer = test::exchange(port, test::request_for(port, "GET", target));
        // The comparison also fixes the order of the head: Content-Type comes directly after the
        // status line.
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"))
            << answer;
    }

    std::string state_answer = test::exchange(port, test::request_for(port, "GET", "/settings-api/state"));
    body_start = state_answer.find("\r\n\r\n");
    ASSERT_NE(body_start, std::string::npos);
    EXPECT_TRUE(state_answer.starts_with("HTTP/1.1 200 OK\r\n"));
    // The bundled state's content is not known to this test, so it only has to parse; the exact
    // bytes are compared in the tests with the small demo.
    EXPECT_TRUE(support::parse_json(state_answer.substr(body_start + 4))) << "the bundled state is JSON";
}

// Checks the same answers with an independent HTTP client. The address already ends in a slash, so
// paths are appended without one.
TEST(BundledDemo, CurlSeesTheExactHeaders) {
    test::InvokeSession session;
    std::string url = session.address("start_demo");
    ASSERT_NE(test::port_of(url), 0) << url;
    // Returns what curl printed. curl exits with 0 for answers such as 404 or 409 unless told
    // otherwise, so a failure here means that no proper answer came. The lambda returns a string
    // and cannot use ASSERT; the empty text it then gives makes the caller's comparison fail too.
    auto curl = [](std::vector<std::string> arguments) {
        auto outcome = support::run_process(
            {.program = "curl", .arguments = std::move(arguments), .working_folder = {}, .input = {}});
        EXPECT_TRUE(outcome && outcome->succeeded());
        return outcome ? outcome->output : std::string();
    };
    EXPECT_EQ(curl({"-sS", "-i", url + "auth/api/user/info"}),
              test::response_bytes("200 OK", json_type, user));
    // With -I curl sends HEAD and prints the headers alone, while -i above prints them in front of
    // the body.
    EXPECT_EQ(curl({"-sS", "-I", url + "auth/api/user/info"}),
              test::response_bytes("200 OK", json_type, user, true));
    EXPECT_EQ(curl({"-sS", "-i", "-X", "POST", "--data", "{}", url + "settings-api/network"}),
              test::response_bytes("409 Conflict", json_type, read_only));
    EXPECT_EQ(curl({"-sS", "-i", url + "missing.png"}),
              test::response_bytes("404 Not Found", text_type, "Not found"));
    // The connection goes to the usual local address and only the Host header names another site.
    // That alone turns the index page into a 403, as a web page that rebinds its own name to this
    // machine would find.
    EXPECT_EQ(curl({"-sS", "-i", "-H", "Host: rebound.example", url}),
              test::response_bytes("403 Forbidden", text_type, "Forbidden"));
    // The picture's bytes are thrown away and -w prints just the status and type, so the test does
    // not depend on the drawing itself.
    EXPECT_EQ(
        curl({"-sS", "-o", "/dev/null", "-w", "%{http_code} %{content_type}", url + "photos/lighthouse.svg"}),
        "200 image/svg+xml");
}

} // namespace
