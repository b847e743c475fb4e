// complete_setup end to end through hollowmere-invoke, in a scratch HOME: a real git clone of the reference
// kit, a real Python environment, the kit's own scripts, and a real sshd for the home server. Full setups are
// slow (the Python environment), so each one here proves as much as it can.
#include "common/environment.h"
#include "common/file_checks.h"
#include "common/installation.h"
#include "common/invoke.h"
#include "common/kit_installation.h"
#include "common/scratch.h"
#include "servers/invoke_session.h"
#include "setup/kit_repository.h"
#include "setup/loopback_ssh.h"
#include "setup/recording_ssh.h"
#include "setup/site_env_text.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using support::Json;

using test::file_names;
using test::permission_bits;

// A search path without some programs: a folder with a link to every program of the current search path
// whose name does not start with one of `left_out` (the first program of each name wins).
std::string search_path_without(const fs::path& folder, const std::vector<std::string>& left_out) {
    // The folder has to exist before links can be placed in it. Links are only ever added, so
    // calling this again with the same folder does not take out programs that an earlier call let
    // in.
    fs::create_directories(folder);
    const char* path = std::getenv("PATH");
    // An unset PATH is treated as empty: the loop does not run and the answer is a folder without
    // programs.
    std::string folders = path ? path : "";
    size_t start = 0;
    // Walks the colon-separated list. For "/usr/bin:/bin" the first round finds the colon at 8,
    // takes "/usr/bin" and moves to 9. The second finds none, takes the rest and sets start to 13,
    // the length, which ends the loop.
    while (start < folders.size()) {
        size_t end = folders.find(':', start);
        fs::path source = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? folders.size() : end + 1;
        // With an error code, a search path entry that is empty, does not exist or cannot be read
        // gives an empty iteration instead of an exception.
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator(source, error)) {
            std::string name = entry.path().filename().string();
            bool excluded = false;
            // Names are compared by prefix, so "python" also leaves out python3 and its versioned
            // names, and "ssh" also leaves out ssh-keygen and sshd.
            for (const std::string& prefix : left_out)
                excluded = excluded || name.starts_with(prefix);
            // The existence check keeps the first program of a name, as a search path lookup
            // would. Folders need their own test because they usually have the execute bit too,
            // and would pass the access check.
            if (excluded || fs::exists(folder / name) || ::access(entry.path().c_str(), X_OK) != 0 ||
                entry.is_directory(error))
                continue;
            // The target is made absolute because a relative one would be resolved from the folder
            // of the link. A link that cannot be made is skipped, so that program is simply not on
            // the new search path.
            fs::create_symlink(fs::absolute(entry.path()), folder / name, error);
        }
    }
    return folder.string();
}

// The archive folder is one of the few fields that do count here: its blanks are trimmed and "~/"
// is replaced, as expected_local_only_site_env spells out.
Json local_only_request(const std::string& instance_path) {
    // The server, address, network and login fields are ignored in a local-only setup, however they are
    // filled.
    return Json{{"instancePath", instance_path},
                {"serverHost", "my server!"},
                {"serverUser", ""},
                {"siteUrl", "not an address"},
                {"archiveRoot", " ~/Archivo Ordenado "},
                {"recommendedApps", Json::array()},
                {"adminUser", "admin"},
                {"adminEmail", ""},
                {"adminPassword", "short"},
                {"domain", "bad domain"},
                {"acmeMode", "ftp"},
                {"dnsProvider", "BAD"},
                {"dnsEnv", "not a line"},
                {"wgEnabled", true},
                {"wgPort", "letters"},
                {"wgEndpoint", "x/y"},
                {"localOnly", true}};
}

// A valid request with few fields filled. Password, domain, certificate, DNS and WireGuard keys
// are left out on purpose, so tests can see the defaults, and add or overwrite single keys where
// they need others.
Json home_server_request(const std::string& instance_path, const std::string& host, const std::string& user) {
    return Json{{"instancePath", instance_path},
                {"serverHost", host},
                {"serverUser", user},
                {"siteUrl", ""},
                {"archiveRoot", "~/Archive"},
                {"recommendedApps", Json::array()},
                {"adminUser", ""},
                {"adminEmail", ""},
                {"localOnly", false}};
}

// The full answer of a successful setup. Comparing it whole means that an unexpected warning fails
// a test as surely as a wrong address. Without credentials the field is JSON null, not absent.
Json result(const std::string& url, const fs::path& installation, const std::vector<std::string>& warnings,
            Json credentials = nullptr) {
    return Json{{"url", url},
                {"instancePath", installation.string()},
                {"warnings", warnings},
                {"adminCredentials", std::move(credentials)}};
}

// The messages are spelled out here instead of being taken from the application, so a change in
// wording is noticed.
const std::string already_configured =
    "This folder already has a Hollowmere configuration. Pick it from the list "
    "above instead of setting it up again, or choose a different, empty folder.";
const std::string relative_folder = "Installation folder must be a full path, starting with / or ~/.";
const std::string not_an_installation =
    "That folder already exists and isn't a Hollowmere installation. Choose a different folder.";

class CompleteSetupTest : public ::testing::Test {
  protected:
    // Members are initialized in the order of their declaration, and both home and kit create
    // their folders inside scratch, so scratch has to stay first.
    test::ScratchFolder scratch;
    fs::path home = scratch.make_folder("home");
    // The kit lies beside the home folder, not in it, so it is not part of the files searched for
    // secrets there.
    test::KitRepository kit = test::make_kit_repository(scratch.make_folder("kit"));

    // The environment of every setup: the scratch HOME, clones from the kit, no network for pip, and a fixed
    // locale and user so that messages and settings are the same on every machine.
    test::Environment environment(const std::string& search_path) const {
        // The git settings come first and the setup's own variables are added to them. The search
        // path is a parameter because tests prove that a step did not run by taking away the
        // program it would need.
        test::Environment changes = test::git_environment(kit.git_config);
        changes.insert(changes.end(), {{"HOME", home.string()},
                                       {"USER", "tester"},
                                       {"LC_ALL", "C"},
                                       {"PATH", search_path},
                                       {"PIP_NO_INDEX", "1"},
                                       {"PIP_DISABLE_PIP_VERSION_CHECK", "1"}});
        return changes;
    }

    // The command expects its fields one level down, under the key "request".
    Json complete_setup(const test::Environment& changes, const Json& request) const {
        return test::invoke(changes, "complete_setup", Json{{"request", request}});
    }

    Json discovered(const test::Environment& changes) const {
        return test::invoke(changes, "discover_local_instances");
    }

    std::string read(const fs::path& file) const { return test::ScratchFolder::read_file(file); }
    fs::path pointer() const { return home / ".config" / "hollowmere" / "home"; }
    // Holds the saved address of the portal. A home-server setup writes it, a local-only setup
    // must not.
    fs::path desktop_settings() const { return home / ".config" / "hollowmere" / "desktop.env"; }

    std::string expected_local_only_site_env(const fs::path& installation) const {
        // Fields that are not named here keep the defaults of the text builder, so this relies on
        // those defaults describing a local-only setup.
        return test::site_env_text({.home = home.string(),
                                    .installation = installation.string(),
                                    .archive_root = (home / "Archivo Ordenado").string()});
    }

    // Every file below `folder` that could hold a secret, skipping the Python environment and git's objects.
    void expect_no_file_contains(const fs::path& folder, const std::string& secret) const {
        // The iterator is kept by hand because skipping a folder is done through the iterator
        // itself, which a range-based for would hide.
        for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator();
             ++it) {
            std::string name = it->path().filename().string();
            if (it->is_directory() && (name == ".venv" || name == ".git")) {
                // Has to happen while the iterator still stands on the folder: the increment that
                // follows would otherwise step into it.
                it.disable_recursion_pending();
                continue;
            }
            if (it->is_regular_file()) {
                // An EXPECT, so that the search goes on and names each file that holds the secret.
                // An empty secret would be found at position 0 of any file, so callers must pass a
                // real one.
                EXPECT_EQ(read(it->path()).find(secret), std::string::npos) << it->path();
            }
        }
    }
};

TEST_F(CompleteSetupTest, NewFolderLocalOnlyInstallsEverythingAndStaysOnThisComputer) {
    // No ssh on the search path: a local-only setup never needs it.
    test::Environment changes = environment(search_path_without(scratch / "bin", {"ssh"}));
    Json request = local_only_request("~/Hollowmere");
    // "webmail" and "unknown" are dropped without a word: the answer below has no warnings, and no
    // module files appear for them.
    request["recommendedApps"] = Json::array({"whatsapp", "webmail", "unknown", "takeout"});
    fs::path installation = home / "Hollowmere";

    // Failures of later steps, such as generating the pages or installing an app, are reported as
    // warnings. The empty list therefore also says that those steps worked.
    EXPECT_EQ(complete_setup(changes, request), test::ok(result("", installation, {})));

    EXPECT_EQ(read(installation / "config" / "site.env"), expected_local_only_site_env(installation));
    EXPECT_EQ(permission_bits(installation / "config" / "site.env"), 0600u);
    // The request carries DNS lines, though not valid ones. In a local-only setup they must be
    // neither checked nor stored.
    EXPECT_FALSE(fs::exists(installation / "secrets"));
    // The pointer holds the full path, although the request was written with "~/".
    EXPECT_EQ(read(pointer()), installation.string());
    EXPECT_FALSE(fs::exists(desktop_settings())) << "a local-only setup leaves the saved address alone";
    // The installation stage and the configuration stage both ran, through the kit's own tools.
    EXPECT_TRUE(fs::is_directory(installation / ".git"));
    EXPECT_TRUE(fs::is_regular_file(installation / ".venv" / "bin" / "python3"));
    EXPECT_TRUE(fs::is_regular_file(installation / "local" / "db" / "hollowmere.sqlite"));
    EXPECT_TRUE(fs::is_regular_file(home / "hollowmere-private" / "README.txt"));
    EXPECT_TRUE(fs::is_regular_file(installation / "build" / "site" / "journey" / "index.html"));
    EXPECT_TRUE(fs::is_regular_file(installation / "local" / "state" / "launch-agents.txt"));
    // Only the recommended apps among those asked for.
    EXPECT_EQ(file_names(installation / "local" / "modules"),
              (std::set<std::string>{"takeout.json", "whatsapp.json"}));

    // The list is read by a second command after the setup, so it shows what the files on disk
    // say. Without a server the address is null, where the setup itself answered an empty string.
    EXPECT_EQ(discovered(changes), test::ok(Json::array({Json{{"path", installation.string()},
                                                              {"name", "Hollowmere"},
                                                              {"siteUrl", nullptr},
                                                              {"configured", true},
                                                              {"localOnly", true}}})));
}

TEST_F(CompleteSetupTest, NewFolderHomeServerSetsUpTheLoginAndASecondSetupIsRefused) {
    test::LoopbackSshServer server(scratch / "sshd");
    // The search path comes from the test server's own client, so the ssh calls of the setup reach
    // that server and not one configured on this machine.
    test::Environment changes = environment(server.client().path_variable());
    Json request = home_server_request("~/Hollowmere Server", " 127.0.0.1 ", server.user());
    request["siteUrl"] = "  ";
    request["recommendedApps"] = Json::array({"takeout"});
    request["adminUser"] = " admin ";
    request["adminEmail"] = "admin@example.org";
    // An empty password asks the server to choose one, which is why the answer carries
    // credentials.
    request["adminPassword"] = "";
    request["domain"] = "archive.example.org";
    request["acmeMode"] = "manual";
    request["dnsProvider"] = "dns_cf";
    // The comment and the empty line must survive as typed, while the carriage return at the end
    // must not.
    request["dnsEnv"] = "# Cloudflare\n\nCF_Token=abc123\r\n";
    request["wgEnabled"] = false;
    // The port is read as a number and written back from it, so "+0080" is stored as 80.
    request["wgPort"] = "+0080";
    request["wgEndpoint"] = "203.0.113.7:51820";
    fs::path installation = home / "Hollowmere Server";

    Json answer = complete_setup(changes, request);
    // Everything below reads from the "ok" part, so a failed setup stops the test here and prints
    // the whole answer.
    ASSERT_TRUE(answer.contains("ok")) << answer;
    const Json& credentials = answer["ok"]["adminCredentials"];
    // A password that is absent or not a string becomes an empty text. The pattern check then
    // fails and shows the answer, where a direct read would throw.
    std::string password = credentials.is_object() && credentials.contains("password") &&
                                   credentials.find("password")->is_string()
                               ? credentials.find("password")->get<std::string>()
                               : std::string();
    // The password is different on each run, so its form is checked here and the value is then put
    // into the expected answer below, which fixes all the rest.
    EXPECT_TRUE(std::regex_match(password, std::regex("[A-Za-z0-9]{20}"))) << answer;
    EXPECT_EQ(answer, test::ok(result("http://127.0.0.1/", installation, {},
                                      Json{{"username", "admin"}, {"password", password}})));

    const std::string user = server.user();
    // Several values are not in the request but derived from it: both service addresses from the
    // host, and the server's home and portal folders from the user name.
    std::string site_env =
        test::site_env_text({.home = home.string(),
                             .installation = installation.string(),
                             .archive_root = (home / "Archive").string(),
                             .local_mode = "0",
                             .server_host = "127.0.0.1",
                             .server_user = user,
                             .immich_url = "http://127.0.0.1:2283",
                             .webmail_url = "http://127.0.0.1:8888",
                             .domain = "archive.example.org",
                             .site_url = "http://127.0.0.1/",
                             .server_home = "/home/" + user,
                             .server_portal = "/home/" + user + "/hollowmere-private/www/portal",
                             .acme_mode = "manual",
                             .dns_provider = "dns_cf",
                             .wg_enabled = "0",
                             .wg_port = "80",
                             .wg_endpoint = "203.0.113.7:51820"});
    EXPECT_EQ(read(installation / "config" / "site.env"), site_env);
    EXPECT_EQ(read(installation / "secrets" / "dns_env"), "# Cloudflare\n\nCF_Token=abc123\n");
    EXPECT_EQ(permission_bits(installation / "config" / "site.env"), 0600u);
    EXPECT_EQ(permission_bits(installation / "secrets" / "dns_env"), 0600u);
    EXPECT_EQ(read(pointer()), installation.string());
    EXPECT_EQ(read(desktop_settings()), "SITE_URL=http://127.0.0.1/\n");
    EXPECT_EQ(file_names(installation / "local" / "modules"), (std::set<std::string>{"takeout.json"}));
    // This file is in the server's home folder, which shows that the login script ran at the far
    // end of the connection.
    EXPECT_TRUE(fs::is_regular_file(server.home() / ".hollowmere-authelia" / "configured"));
    // The password the server chose reaches the page once, in the result, and is kept nowhere else.
    expect_no_file_contains(home, password);
    // The server's own files are searched as well, since the script that chose the password ran
    // there.
    expect_no_file_contains(server.home(), password);

    EXPECT_EQ(discovered(changes), test::ok(Json::array({Json{{"path", installation.string()},
                                                              {"name", "Hollowmere Server"},
                                                              {"siteUrl", "http://127.0.0.1/"},
                                                              {"configured", true},
                                                              {"localOnly", false}}})));

    // The finished installation goes straight to the configuration, which refuses to be written again.
    EXPECT_EQ(complete_setup(changes, request), test::error(already_configured));
    EXPECT_EQ(read(installation / "config" / "site.env"), site_env);
}

TEST_F(CompleteSetupTest, NewFolderHomeServerThatDoesNotAnswerStillFinishes) {
    // The client can be started but gets no connection, which is a different case from having no
    // ssh program at all.
    test::SshClient nowhere = test::unreachable_ssh_client(scratch / "nowhere");
    test::Environment changes = environment(nowhere.path_variable());
    Json request = home_server_request("~/hollowmere", "127.0.0.1", "pi");
    request["siteUrl"] = "HTTPS://Archive.Example.org:443/portal";
    request["recommendedApps"] = Json::array({"whatsapp"});
    // Not validated on this path: the login is not attempted.
    request["adminUser"] = " admin ";
    request["adminPassword"] = "short";
    // Absent keys: WireGuard on, a home-server setup.
    request.erase("localOnly");
    fs::path installation = home / "hollowmere";

    // A server that does not answer costs two warnings, not the setup. The login warning names the
    // trimmed user, and the credentials stay null because no login was made.
    EXPECT_EQ(complete_setup(changes, request),
              test::ok(result(
                  "https://archive.example.org/portal", installation,
                  {test::unreachable_warning("pi", "127.0.0.1"),
                   "Could not set up the login for admin: the server wasn't reachable. Run this again from "
                   "Settings once it is."})));
    // The file is checked by parts here. The line feed at the front of each text ties the key to
    // the start of a line, so a longer key that ends in the same letters cannot match.
    std::string site_env = read(installation / "config" / "site.env");
    EXPECT_NE(site_env.find("\nSITE_URL=https://archive.example.org/portal\n"), std::string::npos)
        << site_env;
    EXPECT_NE(site_env.find("\nSERVER_HOME=/home/pi\n"), std::string::npos) << site_env;
    // The request has no WireGuard keys at all, so these are the defaults: switched on, port 51820
    // and an empty endpoint.
    EXPECT_NE(site_env.find("\nWG_ENABLED=1\nWG_PORT=51820\nWG_ENDPOINT=\n"), std::string::npos) << site_env;
    // The address is saved even though the server could not be reached during the setup.
    EXPECT_EQ(read(desktop_settings()), "SITE_URL=https://archive.example.org/portal\n");
    EXPECT_EQ(file_names(installation / "local" / "modules"), (std::set<std::string>{"whatsapp.json"}));
}

TEST_F(CompleteSetupTest, AFinishedInstallationSkipsTheInstallationStage) {
    fs::path installation = home / "Hollowmere";
    test::clone_kit(kit, installation);
    // A cloned kit plus its database is what makes an installation count as finished. This runs
    // with the test's own search path, where python3 is still available.
    test::run_tool("python3", {(installation / "scripts" / "db_seed.py").string(), "--init"});
    // Neither git nor Python is on the search path: any step of the installation stage would fail.
    test::Environment changes =
        environment(search_path_without(scratch / "bin", {"git", "python", "pip", "ssh"}));
    Json request = local_only_request("~/Hollowmere");
    request["recommendedApps"] = Json::array({"whatsapp", "takeout"});
    // No such file exists. The path is needed for the warnings, because apps are installed with
    // the installation's own interpreter, named in full.
    std::string python = (installation / ".venv" / "bin" / "python3").string();

    // The setup succeeds without any Python: the pages and both apps turn into three warnings, the
    // apps in the order they were asked for. One app that fails does not keep the next from being
    // tried.
    EXPECT_EQ(complete_setup(changes, request),
              test::ok(result(
                  "", installation,
                  {"Could not generate the local portal pages yet: /usr/bin/env: 'python3': No such file "
                   "or directory They will be generated when the portal is first opened.",
                   "Could not install whatsapp: Could not start " + python + ": No such file or directory",
                   "Could not install takeout: Could not start " + python + ": No such file or directory"})));
    // The installation stage would have made both folders, so their absence shows that it was
    // skipped as a whole and not merely survived.
    EXPECT_FALSE(fs::exists(installation / ".venv"));
    EXPECT_FALSE(fs::exists(home / "hollowmere-private"));
    EXPECT_EQ(read(installation / "config" / "site.env"), expected_local_only_site_env(installation));
    // The step after the failed ones still ran, and it needs no Python.
    EXPECT_TRUE(fs::is_regular_file(installation / "local" / "state" / "launch-agents.txt"));
}

TEST_F(CompleteSetupTest, AnInstallationWithoutItsDatabaseIsCompletedAndAFailedRunResumes) {
    fs::path installation = home / "Hollowmere";
    test::clone_kit(kit, installation);
    fs::path bin = scratch / "bin";
    // The "python" prefix takes out all interpreters, so the launcher written next is the sole
    // python3 the setup can find. Git can be left out because the clone is already there.
    std::string without_git = search_path_without(bin, {"git", "python", "pip", "ssh"});
    // A launcher rather than a link, so the Python environment points at the interpreter itself and keeps
    // working once the launcher is gone.
    test::ScratchFolder::write_file(bin / "python3",
                                    "#!/bin/sh\nexec '" + test::system_python().string() + "' \"$@\"\n");
    // Without the execute permission the launcher would be passed over in the search.
    fs::permissions(bin / "python3", fs::perms::owner_all, fs::perm_options::add);
    std::string python = (installation / ".venv" / "bin" / "python3").string();

    // The database script fails without a word: the message names the interpreter by its full path.
    test::Environment failing = environment(without_git);
    // The variable is handed down through the application to the kit's database script, which then
    // fails. Only this environment carries it, so the second run is not affected.
    failing.push_back({"HOLLOWMERE_KIT_DB_SEED_FAIL", "silent"});
    EXPECT_EQ(complete_setup(failing, local_only_request(installation.string())),
              test::error(python + " stopped before Hollowmere was ready."));
    // The state after the failure shows the order of the steps: the Python environment and the
    // private folder are made before the database, the configuration after it. A failed database
    // step ends the setup, so no configuration may exist.
    EXPECT_TRUE(fs::is_regular_file(python));
    EXPECT_TRUE(fs::is_directory(home / "hollowmere-private"));
    EXPECT_FALSE(fs::exists(installation / "local" / "db" / "hollowmere.sqlite"));
    EXPECT_FALSE(fs::exists(installation / "config" / "site.env"));

    // Again without python3 on the search path: the Python environment made by the first run is reused.
    fs::remove(bin / "python3");
    // without_git is the name of a folder, not a copy of its content, so removing the launcher is
    // enough to take python3 from this run. The database script works through the full path of the
    // existing interpreter, while the page generator looks for python3 on the search path and
    // therefore ends as a warning.
    EXPECT_EQ(complete_setup(environment(without_git), local_only_request(installation.string())),
              test::ok(result(
                  "", installation,
                  {"Could not generate the local portal pages yet: /usr/bin/env: 'python3': No such file "
                   "or directory They will be generated when the portal is first opened."})));
    EXPECT_TRUE(fs::is_regular_file(installation / "local" / "db" / "hollowmere.sqlite"));
    EXPECT_EQ(read(installation / "config" / "site.env"), expected_local_only_site_env(installation));
}

TEST_F(CompleteSetupTest, AFailedCloneShowsGitsOwnMessage) {
    fs::path missing = scratch / "missing.git";
    // Sends the clone to a repository that does not exist. GoogleTest builds a new fixture for
    // each test, so changing this kit's git settings does not reach the others.
    test::write_redirecting_git_config(kit.git_config, missing.string());
    // Git's whole error text is the message, including its progress line and inner line feeds,
    // with just the end trimmed. The comparison depends on LC_ALL=C, which keeps git from
    // translating it.
    EXPECT_EQ(
        complete_setup(environment(std::getenv("PATH")), local_only_request("~/deep/new/Hollowmere")),
        test::error("Cloning into '" + (home / "deep" / "new" / "Hollowmere").string() + "'...\nfatal: '" +
                    missing.string() +
                    "' does not appear to be a git repository\nfatal: Could not read from remote "
                    "repository.\n\nPlease make sure you have the correct access rights\nand the repository "
                    "exists."));
    EXPECT_TRUE(fs::is_directory(home / "deep" / "new")) << "the parent folder is created before the clone";
    // Nothing may be left under the chosen name: a folder that exists and is not an installation
    // is refused, so a leftover would block the next attempt.
    EXPECT_FALSE(fs::exists(home / "deep" / "new" / "Hollowmere"));
    EXPECT_FALSE(fs::exists(pointer()));
}

TEST_F(CompleteSetupTest, FoldersThatAreNotInstallationsAreRefusedBeforeAnythingRuns) {
    scratch.make_folder("home/empty");
    scratch.write("home/notes/todo.txt", "mine");
    scratch.write("home/a-file", "mine");
    // Has the command-line tool but no scripts folder, so one of the two parts alone must not pass
    // for an installation.
    scratch.write("home/half/bin/hollowmere", "#!/bin/sh\n");
    // The order of the checks shows in the messages: blank and unsupported text is refused first
    // for what it is, a path without a leading "/" or "~/" as relative, and a full path for what
    // stands there. Even an empty folder is refused if it already exists.
    struct Case {
        const char* name;
        std::string folder;
        std::string expected;
    } cases[] = {
        {"empty folder", "~/empty", not_an_installation},
        {"folder of the user's own", "~/notes", not_an_installation},
        {"a file", "~/a-file", not_an_installation},
        {"command-line tool but no scripts", "~/half", not_an_installation},
        {"the file-system root", "/", "Choose a folder inside your home directory."},
        {"blank", "  ", "Installation folder is required."},
        // git, python3 and bash get the folder as an argument: a relative one would be read from wherever
        // the application started, and these would be read as options.
        {"relative: an option with a command", "-utouch pwned;", relative_folder},
        {"relative: git's verbose option", "-v", relative_folder},
        {"relative: an option that names a folder", "--bare", relative_folder},
        {"relative: a plain name", "Hollowmere", relative_folder},
        {"relative: a lone tilde", "~", relative_folder},
        {"relative: a tilde and a user name", "~root/Hollowmere", relative_folder},
        {"equals sign", "~/a=b", "Installation folder contains an unsupported character."},
    };
    // The calls are independent of each other because each one is refused before it changes
    // anything, so they can share one list and one environment.
    std::vector<test::Call> calls;
    for (const Case& c : cases)
        calls.push_back({"complete_setup", Json{{"request", local_only_request(c.folder)}}});
    // Nothing on the search path at all: no tool may run for any of these.
    auto answers = test::invoke_calls(environment(scratch.make_folder("empty-bin").string()), calls);
    // The loop uses the same index for answers and cases, so a different number of answers has to
    // stop the test before it.
    ASSERT_EQ(answers.size(), std::size(cases));
    for (size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(answers[i], test::error(cases[i].expected));
    }
    // A refusal must leave the user's own file as it was and must not make the folder the current
    // installation.
    EXPECT_EQ(read(home / "notes" / "todo.txt"), "mine");
    EXPECT_FALSE(fs::exists(pointer()));
}

TEST_F(CompleteSetupTest, ConfigurationFieldRulesAbortWithTheirMessage) {
    // A ready installation sends the requests straight to the configuration stage. With the empty
    // search path used below, the installation stage would fail with a message of its own.
    fs::path installation = test::make_installation(home / "Hollowmere");
    const std::string host_tail =
        " can only contain letters, numbers and _.:-  (no @, spaces, or user@host -- just "
        "the host or IP; the SSH user goes in its own field)";
    // Starts from a valid request and changes one field, so the error can come from that field
    // alone. The value is JSON, which also allows a wrong type.
    auto request_with = [](const char* key, Json value) {
        Json request = home_server_request("~/Hollowmere", "192.168.1.10", "pi");
        request[key] = std::move(value);
        return Json{{"request", request}};
    };
    // The rules differ in whether they trim first. " -E/tmp/ssh-log" loses its blank and is then
    // refused for its dash, while " dns" is not trimmed and is refused as an unknown mode. The
    // last two cases fail earlier, when the arguments are decoded, so their message names the
    // command and the key instead of the field's label.
    struct Case {
        const char* name;
        Json arguments;
        std::string expected;
    } cases[] = {
        {"server address with a user", request_with("serverHost", "pi@192.168.1.10"),
         "Home server address" + host_tail},
        {"server user with a space", request_with("serverUser", "back up"),
         "Home server user can only contain letters, numbers and ./:@%+=,~-"},
        {"server address that ssh would read as an option", request_with("serverHost", "-v"),
         "Home server address can't start with -."},
        {"server user that ssh would read as an option", request_with("serverUser", " -E/tmp/ssh-log"),
         "Home server user can't start with -."},
        {"server user that ssh would read as its configuration", request_with("serverUser", "-F/tmp/cfg"),
         "Home server user can't start with -."},
        {"address of another scheme", request_with("siteUrl", "ftp://192.168.1.10/"),
         "Enter a complete http:// or https:// address."},
        {"blank archive folder", request_with("archiveRoot", " "), "Archive folder is required."},
        {"certificate mode with a blank", request_with("acmeMode", " dns"),
         "Certificate mode must be dns, http or manual."},
        {"port zero", request_with("wgPort", "0"), "The WireGuard port must be a number (1-65535)."},
        {"a number for the port", request_with("wgPort", 51820),
         "invalid args `request` for command `complete_setup`: invalid type for key wgPort: a number, "
         "expected a "
         "string"},
        {"no request at all", Json::object(),
         "invalid args `request` for command `complete_setup`: missing required key request"},
    };
    std::vector<test::Call> calls;
    for (const Case& c : cases)
        calls.push_back({"complete_setup", c.arguments});
    auto answers = test::invoke_calls(environment(scratch.make_folder("empty-bin").string()), calls);
    ASSERT_EQ(answers.size(), std::size(cases));
    for (size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(answers[i], test::error(cases[i].expected));
    }
    // The fields are checked before anything is written: after all these failures neither the
    // configuration nor the pointer nor the saved address exists.
    EXPECT_FALSE(fs::exists(installation / "config" / "site.env"));
    EXPECT_FALSE(fs::exists(pointer()));
    EXPECT_FALSE(fs::exists(desktop_settings()));
}

TEST_F(CompleteSetupTest, SshGetsItsOptionsEndedBeforeTheTargetAndTheLoginValuesOnItsInput) {
    fs::path installation = test::make_installation(home / "Hollowmere");
    // Puts a one-line script where the setup looks for the login script, so the test does not
    // depend on what the real one does.
    test::ScratchFolder::write_file(installation / "scripts" / "setup_authelia.sh",
                                    "echo the login script\n");
    test::RecordingSsh ssh(scratch / "recording");
    // User names and password start with "~" because an unquoted tilde at the start of a word
    // would be expanded by a shell. They must arrive unchanged.
    Json request = home_server_request("~/Hollowmere", "192.168.1.10", "~pi");
    request["adminUser"] = "~root";
    request["adminEmail"] = "admin@example.org";
    request["adminPassword"] = "~root/Passw0rd-1";
    Json answer = complete_setup(environment(ssh.path_variable()), request);
    ASSERT_TRUE(answer.contains("ok")) << answer;
    // The request said "~root" and a password of its own, yet the answer has other values: the
    // credentials come from what the server side printed and are not copied from the request.
    EXPECT_EQ(answer["ok"]["adminCredentials"],
              (Json{{"username", "admin"}, {"password", "chosen-by-the-server"}}));
    // No value of the user's is an argument of ssh: the password least of all.
    EXPECT_EQ(ssh.calls(), "-o\nBatchMode=yes\n-o\nConnectTimeout=5\n--\n~pi@192.168.1.10\ntrue\nend\n"
                           "-o\nBatchMode=yes\n-o\nConnectTimeout=10\n--\n~pi@192.168.1.10\nbash\n-s\nend\n"
                           "set -- '~root' 'admin@example.org' 'http://192.168.1.10/' '~root/Passw0rd-1'\n");
}

// The live processes whose environment holds `entry` ("NAME=value"), zombies left out.
std::vector<pid_t> processes_with_environment(const std::string& entry) {
    std::vector<pid_t> found;
    std::error_code error;
    // If the folder cannot be read the result is empty, the same as finding no process.
    for (const auto& folder : fs::directory_iterator("/proc", error)) {
        const std::string name = folder.path().filename().string();
        // Only folders with a purely numeric name belong to processes, which also makes the later
        // conversion to a number valid.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // A process that has ended meanwhile, or that belongs to another user, gives nothing to
        // read and so does not count as marked.
        std::ifstream environment(folder.path() / "environ", std::ios::binary);
        std::string variable;
        bool marked = false;
        // The variables are separated by zero bytes. Whole entries are compared, so a longer value
        // with the same beginning does not match.
        while (!marked && std::getline(environment, variable, '\0'))
            marked = variable == entry;
        std::ifstream stat(folder.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The program name stands in parentheses and may itself contain blanks or a closing
        // parenthesis, so the last one is searched for. In "123 (sh) Z 1" it is at 7 and the state
        // letter at 9, two further on.
        size_t state = line.rfind(')');
        bool zombie = state != std::string::npos && state + 2 < line.size() && line[state + 2] == 'Z';
        if (marked && !zombie)
            found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

// The application is killed while pip installs the packages, the setup's longest step: pip is held at the
// start by a configuration file that is a FIFO, so the kill lands in that step on every machine. The next
// run with the same folder neither clones again (no git on its search path) nor makes a new interpreter, and
// finishes the installation.
TEST_F(CompleteSetupTest, ASetupKilledDuringThePackageStepIsFinishedByTheNextRun) {
    fs::path installation = home / "Hollowmere";
    fs::path pip_config = scratch / "pip.conf";
    // Opening a FIFO for reading waits for a writer, and this is what holds pip. A plain file
    // would let it run on, so the test cannot continue without the FIFO.
    ASSERT_EQ(::mkfifo(pip_config.c_str(), 0600), 0);
    test::Environment first = environment(search_path_without(scratch / "bin", {"ssh"}));
    first.push_back({"PIP_CONFIG_FILE", pip_config.string()});
    // Every process of this run carries it, the application and what it starts.
    const std::string marker = "PIP_CONFIG_FILE=" + pip_config.string();
    {
        // The session has its own block, so it is gone before the checks on what is left behind.
        test::InvokeSession session(first);
        session.send("complete_setup", Json{{"request", local_only_request(installation.string())}});
        // Opening the FIFO for writing without waiting succeeds only once pip has opened it for reading.
        int writer = -1;
        // The limit has to cover the clone and the making of the Python environment, which both
        // come before pip starts.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
        while (writer < 0 && std::chrono::steady_clock::now() < deadline) {
            // With O_NONBLOCK the call fails at once while there is no reader, so the loop can try
            // again. O_CLOEXEC keeps the descriptor out of programs this process might start.
            writer = ::open(pip_config.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_GE(writer, 0) << "pip never started";
        // Also shows that the search finds processes while they are alive. Without that, the empty
        // list expected later would prove nothing.
        ASSERT_GE(processes_with_environment(marker).size(), 2u) << "the application and pip";
        // The kill comes before the FIFO is closed. Closing it first would give pip the end of its
        // configuration file and let it go on with the installation.
        session.kill_all();
        ::close(writer);
    }
    // Nothing the killed application started lives on: pip and its interpreter end with it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Processes do not disappear at the moment they are killed, so the test asks again until they
    // are gone or the time is up. The check that follows then lists the ids of those still there.
    while (!processes_with_environment(marker).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(processes_with_environment(marker), std::vector<pid_t>{}) << "outlived the application";
    fs::path venv_config = installation / ".venv" / "pyvenv.cfg";
    // Fixes the point of the interruption: the interpreter exists, while the database and the
    // configuration do not.
    ASSERT_TRUE(fs::is_regular_file(installation / ".venv" / "bin" / "python3"));
    // Making the Python environment again would write this file again, so its time tells a reused
    // environment from a new one.
    auto venv_made = fs::last_write_time(venv_config);
    EXPECT_FALSE(fs::exists(installation / "local" / "db" / "hollowmere.sqlite"));
    EXPECT_FALSE(fs::exists(installation / "config" / "site.env"));

    // A new folder is needed, because the first one already has a link to git and links are not
    // removed. This environment also lacks PIP_CONFIG_FILE, so pip is not held at the FIFO again.
    test::Environment again = environment(search_path_without(scratch / "bin-again", {"git", "ssh"}));
    // The interrupted run must leave no trace in the answer: the same result as an undisturbed
    // setup, without warnings.
    EXPECT_EQ(complete_setup(again, local_only_request(installation.string())),
              test::ok(result("", installation, {})));
    EXPECT_TRUE(fs::is_regular_file(installation / "local" / "db" / "hollowmere.sqlite"));
    EXPECT_EQ(read(installation / "config" / "site.env"), expected_local_only_site_env(installation));
    EXPECT_EQ(fs::last_write_time(venv_config), venv_made) << "the first run's interpreter is reused";
}

} // namespace
