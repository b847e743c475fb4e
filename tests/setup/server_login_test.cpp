// The ssh conversations against a real OpenSSH server on 127.0.0.1: the reachability probe, and the portal
// login script streamed into a remote bash, with the kit's own setup_authelia.sh and with scripts written to
// show one protocol detail each.
#include "setup/server_login.h"

#include "common/environment.h"
#include "common/invoke.h"
#include "common/scratch.h"
#include "setup/loopback_ssh.h"
#include "setup/recording_ssh.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>

namespace {

namespace fs = std::filesystem;
using support::Json;

using test::unreachable_warning;

// What a login attempt answered, as one comparable text.
std::string login_text(const support::Result<std::optional<setup::AdminCredentials>>& login) {
    // The result has two layers, and the order of the checks matters: the outer one must hold a
    // value before the optional inside can be looked at. An empty optional is a success without
    // credentials, so it gets a text of its own and can't be mistaken for an error or for a login
    // with empty values, which reads "user= password=".
    if (!login)
        return "error: " + login.error();
    if (!*login)
        return "already configured";
    return "user=" + (*login)->username + " password=" + (*login)->password;
}

// One sshd for the whole suite: starting it costs more than the conversations themselves.
class ServerLoginTest : public ::testing::Test {
  protected:
    // Runs once, before the first fixture object exists. The folder has to come first because the
    // server writes its keys, configuration and login home below it. The server's constructor
    // returns once sshd accepts connections or its 10 s wait is over.
    static void SetUpTestSuite() {
        s_folder = std::make_unique<test::ScratchFolder>();
        s_server = std::make_unique<test::LoopbackSshServer>(s_folder->path() / "sshd");
    }
    static void TearDownTestSuite() {
        // The server goes before its folder: its destructor ends sshd, which still uses the files
        // in there.
        s_server.reset();
        s_folder.reset();
    }

    void SetUp() override {
        // A server that failed to start has only recorded a failure and left its pid at -1, so the
        // check is repeated here. A fatal failure in SetUp keeps the test body from running and
        // producing misleading ssh errors.
        ASSERT_TRUE(s_server->running());
        // The server's home outlives each test, so a login or a switch left by an earlier test
        // would change the answer of the next one. Removing a folder that isn't there is no error.
        fs::remove_all(state_folder());
        // The copy goes into this test's own scratch folder, so a test may overwrite, extend or
        // remove the script without touching the source tree. copy_file refuses an existing
        // target; there is none, because the folder is new for each test.
        fs::copy_file(fs::path(HOLLOWMERE_SOURCE_DIR) / "tests" / "kit" / "scripts" / "setup_authelia.sh",
                      login_script());
    }

    const test::LoopbackSshServer& server() const { return *s_server; }
    // sshd sets HOME to home() for every session, so what the remote script keeps below its HOME
    // can be read and prepared here as local files.
    fs::path state_folder() const { return s_server->home() / ".hollowmere-authelia"; }
    fs::path login_script() const { return installation / "scripts" / "setup_authelia.sh"; }

    // A switch of the kit's login script, kept in the server account's state folder.
    void set_server_switch(const std::string& name, const std::string& content = "") const {
        // For some switches the file's presence is enough, as with "configured"; others carry a
        // value, such as "3072" in "huge-output". SetUp has removed the state folder by now, so
        // this relies on write_file creating it.
        test::ScratchFolder::write_file(state_folder() / name, content);
    }

    // Only the password and the site address vary between tests; an empty password leaves the
    // choice to the server. Tests that need another admin name, e-mail or user call
    // run_authelia_setup themselves.
    support::Result<std::optional<setup::AdminCredentials>>
    log_in(const std::string& password, const std::string& site_url = "http://127.0.0.1/") {
        return setup::run_authelia_setup(installation, "127.0.0.1", server().user(), "admin",
                                         "admin@example.org", site_url, password);
    }

    // The order of these three members matters: installation is built from scratch, and path needs
    // the suite's server, which SetUpTestSuite has made by then.
    test::ScratchFolder scratch;
    fs::path installation = scratch.make_folder("installation/scripts").parent_path();
    // Puts the wrapper that knows the server's port and key first on PATH for the whole test. A
    // test that needs another ssh, or none, lays a second ScopedEnvironment over this one.
    test::ScopedEnvironment path{{{"PATH", s_server->client().path_variable()}}};

    static inline std::unique_ptr<test::ScratchFolder> s_folder;
    static inline std::unique_ptr<test::LoopbackSshServer> s_server;
};

TEST_F(ServerLoginTest, ProbeAnswersWhenTheServerAcceptsTheKey) {
    EXPECT_EQ(setup::test_server_connection("127.0.0.1", server().user()), std::nullopt);
    // The blanks around the address must be trimmed before it reaches ssh; the plain probe above
    // gets it without blanks.
    auto checked = setup::check_server_connection(" 127.0.0.1 ", server().user());
    EXPECT_TRUE(checked) << checked.error();
}

TEST_F(ServerLoginTest, ProbeGivesUpWithinTheConnectTimeoutWhenNothingListens) {
    test::SshClient nowhere = test::unreachable_ssh_client(scratch / "nowhere");
    test::ScopedEnvironment unreachable({{"PATH", nowhere.path_variable()}});
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(setup::test_server_connection("127.0.0.1", "pi"), unreachable_warning("pi", "127.0.0.1"));
    // The probe passes ConnectTimeout=5, so staying below 5 s shows that a refused connection is
    // reported without waiting for the timeout to run out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    auto checked = setup::check_server_connection("127.0.0.1", "pi");
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), unreachable_warning("pi", "127.0.0.1"));
}

TEST_F(ServerLoginTest, ProbeReportsAMissingSshClient) {
    // PATH is replaced by a single empty folder, not extended, so the system's own ssh can't be
    // found either.
    test::ScopedEnvironment no_ssh({{"PATH", scratch.make_folder("empty-bin").string()}});
    EXPECT_EQ(setup::test_server_connection("127.0.0.1", "pi"),
              "Could not run ssh: No such file or directory");
}

TEST_F(ServerLoginTest, CheckRefusesBadFieldsWithoutStartingSsh) {
    // A stand-in ssh records every start: none may happen, directly or through the bridge.
    test::RecordingSsh ssh(scratch / "recording");
    const std::string host_tail =
        " can only contain letters, numbers and _.:-  (no @, spaces, or user@host -- just "
        "the host or IP; the SSH user goes in its own field)";
    // An equals sign appears in the message's list of characters but is refused all the same, so
    // it has a message of its own. "-oProxyCommand:x" is written with a colon because each of its
    // characters is allowed in an address; only the rule about the leading "-" can refuse it.
    struct Case {
        const char* name;
        const char* host;
        const char* user;
        std::string expected;
    } cases[] = {
        {"space in the address", "my server", "pi", "Home server address" + host_tail},
        {"user in the address", "pi@192.168.1.10", "pi", "Home server address" + host_tail},
        {"blank address", "  ", "pi", "Home server address is required."},
        {"space in the user", "192.168.1.10", "back up",
         "Home server user can only contain letters, numbers and ./:@%+=,~-"},
        {"equals sign in the user", "192.168.1.10", "a=b",
         "Home server user contains an unsupported character."},
        // ssh reads any argument before its target that starts with "-" as an option.
        {"a user that names a log file", "127.0.0.1", "-E/tmp/ssh-log",
         "Home server user can't start with -."},
        {"a user that names a configuration", "127.0.0.1", "-F/tmp/cfg",
         "Home server user can't start with -."},
        {"a user after blanks", "127.0.0.1", "  -v", "Home server user can't start with -."},
        {"an address that is an option", "-v", "pi", "Home server address can't start with -."},
        {"an address that is an option with its value", "-oProxyCommand:x", "pi",
         "Home server address can't start with -."},
        {"both: the address is named first", "-v", "-v", "Home server address can't start with -."},
    };
    // The same inputs are checked twice: directly in the loop, and afterwards as one batch through
    // the bridge, which must give the same messages.
    std::vector<test::Call> calls;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedEnvironment recording({{"PATH", ssh.path_variable()}});
        auto checked = setup::check_server_connection(c.host, c.user);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(), c.expected);
        calls.push_back({"check_server_connection", Json{{"serverHost", c.host}, {"serverUser", c.user}}});
    }
    auto answers = test::invoke_calls({{"PATH", ssh.path_variable()}}, calls);
    // The loop below pairs answers with cases by index, so the counts must agree before it starts.
    ASSERT_EQ(answers.size(), std::size(cases));
    for (size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(answers[i], test::error(cases[i].expected));
    }
    // The record covers both passes, so one look at the end is enough.
    EXPECT_EQ(ssh.calls(), "") << "ssh was started";
}

TEST_F(ServerLoginTest, CheckServerConnectionCommandThroughTheBridge) {
    test::SshClient nowhere = test::unreachable_ssh_client(scratch / "nowhere");
    auto answers = test::invoke_calls(
        {{"PATH", server().client().path_variable()}},
        {{"check_server_connection", Json{{"serverHost", "127.0.0.1"}, {"serverUser", server().user()}}},
         {"check_server_connection", Json{{"serverHost", "127.0.0.1"}}}});
    ASSERT_EQ(answers.size(), 2u);
    // The command has nothing to return, so success is a null value rather than a text.
    EXPECT_EQ(answers[0], test::ok(nullptr));
    EXPECT_EQ(answers[1],
              test::error("invalid args `serverUser` for command `check_server_connection`: missing "
                          "required key serverUser"));
    // This needs an invocation of its own because PATH is set per invocation, and the batch above
    // uses the client that reaches the server.
    EXPECT_EQ(test::invoke({{"PATH", nowhere.path_variable()}}, "check_server_connection",
                           Json{{"serverHost", "127.0.0.1"}, {"serverUser", "pi"}}),
              test::error(unreachable_warning("pi", "127.0.0.1")));
}

TEST_F(ServerLoginTest, LoginReportsThePasswordTheServerChose) {
    auto login = log_in("");
    ASSERT_TRUE(login) << login.error();
    // The first check only rules out an error. An empty optional would mean that the server
    // already had a login, and the lines below dereference it.
    ASSERT_TRUE(*login);
    EXPECT_EQ((*login)->username, "admin");
    // regex_match compares the whole text, so a stray carriage return or blank around the 20
    // characters would fail.
    EXPECT_TRUE(std::regex_match((*login)->password, std::regex("[A-Za-z0-9]{20}"))) << (*login)->password;
    // The script ran on the server with the four values it was given.
    std::string users = test::ScratchFolder::read_file(state_folder() / "users_database.yml");
    EXPECT_NE(users.find("  admin:\n"), std::string::npos) << users;
    EXPECT_NE(users.find("email: \"admin@example.org\""), std::string::npos) << users;
    EXPECT_NE(test::ScratchFolder::read_file(state_folder() / "configuration.yml").find("http://127.0.0.1/"),
              std::string::npos);
}

TEST_F(ServerLoginTest, LoginSendsTheTrimmedPasswordTheUserTyped) {
    EXPECT_EQ(login_text(log_in("  correct-horse-battery  ")), "user=admin password=correct-horse-battery");
}

TEST_F(ServerLoginTest, AServerThatHasALoginAlreadyLeavesTheCredentialsEmpty) {
    // The script then reports that a login exists, which must come back as a success without
    // credentials, not as an error.
    set_server_switch("configured");
    EXPECT_EQ(login_text(log_in("")), "already configured");
}

TEST_F(ServerLoginTest, OnlyTheUserLineIsEnoughWhenTheUserChoseThePassword) {
    set_server_switch("only-user");
    // The script leaves out the password line here. Since the user typed a password, the missing
    // line is no error, and a fixed phrase stands in its place instead of the password itself.
    EXPECT_EQ(login_text(log_in("correct-horse-battery")), "user=admin password=(the password you chose)");
    // The first login has marked the server as configured. Without this removal the second one
    // would answer "already configured" and never reach the missing password line.
    fs::remove(state_folder() / "configured");
    // With no password typed and none reported, nobody would know the password, so the same output
    // is now an error.
    EXPECT_EQ(login_text(log_in("")),
              "error: The server didn't report a new login the way this was expecting -- "
              "check it by hand: docker logs hollowmere_authelia");
}

TEST_F(ServerLoginTest, AFailingScriptGivesItsTrimmedErrorOutputAndItsMarkerIsIgnored) {
    // The kit's script prints ALREADY_CONFIGURED on standard output before failing.
    set_server_switch("fail", "  Authelia could not pull its image.  \n");
    EXPECT_EQ(login_text(log_in("")), "error: Authelia could not pull its image.");
    // An empty switch still makes the script fail, but with its own message instead of the
    // switch's content.
    set_server_switch("fail", "");
    EXPECT_EQ(login_text(log_in("")),
              "error: Authelia did not start: port 9091 is already in use on this server.");
}

TEST_F(ServerLoginTest, HugeOutputWhileTheScriptIsStillArrivingDoesNotDeadlock) {
    // The remote bash writes 3 MiB to each output while 3 MiB of the script are still to be sent. That is
    // more than the pipes and ssh's channel windows (2 MiB) hold in either direction, so a caller that wrote
    // the whole script before reading, or read one output before the other, would wait forever.
    set_server_switch("huge-output", "3072");
    std::string padding;
    // The lines are comments, so they add bulk without changing what the script does. At 65 to 69
    // characters each, about 45,000 of them are needed to reach 3 MiB.
    for (int line = 0; padding.size() < 3 * 1024 * 1024; ++line)
        padding +=
            "# padding line " + std::to_string(line) + " keeps the script arriving while it already runs\n";
    // The padding goes after the script: bash -s runs commands as it reads them, so the output
    // starts while the padding is still on its way.
    test::ScratchFolder::write_file(login_script(), test::ScratchFolder::read_file(login_script()) + padding);
    EXPECT_EQ(login_text(log_in("correct-horse-battery")), "user=admin password=correct-horse-battery");
}

TEST_F(ServerLoginTest, OutputLinesAreReadExactlyAsTheProtocolSays) {
    // Each script replaces the kit's and prints its answer by hand. From "ADMIN_PASSWORD= two
    // words \r\n" everything between the equals sign and the carriage return counts, blanks
    // included. A line with an empty value is still a reported value, unlike a line that is
    // absent, and the password line may come before the user line.
    struct Case {
        const char* name;
        std::string script;
        std::string password;
        std::string expected;
    } cases[] = {
        {"carriage returns before line feeds are dropped, values are not trimmed",
         "printf 'log line\\r\\nADMIN_USER=admin\\r\\nADMIN_PASSWORD= two words \\r\\n'\n", "",
         "user=admin password= two words "},
        {"the first of each line counts",
         "echo ADMIN_PASSWORD=first; echo ADMIN_USER=one; echo ADMIN_USER=two; "
         "echo ADMIN_PASSWORD=second\n",
         "", "user=one password=first"},
        {"empty values", "echo ADMIN_USER=; echo ADMIN_PASSWORD=\n", "", "user= password="},
        {"a blank before the prefix does not count",
         "echo ' ADMIN_USER=admin'; echo 'ADMIN_PASSWORD=secret-secret'\n", "",
         "error: The server didn't report a new login the way this was expecting -- check it by hand: docker "
         "logs "
         "hollowmere_authelia"},
        {"the marker anywhere wins",
         "echo ADMIN_USER=admin; echo ADMIN_PASSWORD=x; echo 'state: ALREADY_CONFIGURED.'\n", "",
         "already configured"},
        {"a failure without words", "exit 3\n", "", "error: Could not set up the login on the server."},
        {"the four positional values", "echo \"ADMIN_USER=$1|$2|$3\"; echo \"ADMIN_PASSWORD=[$4] $#\"\n",
         "correct-horse-battery",
         "user=admin|admin@example.org|http://127.0.0.1/ password=[correct-horse-battery] 4"},
        {"an empty password is an empty fourth value",
         "echo \"ADMIN_USER=$#\"; echo \"ADMIN_PASSWORD=[$4]\"\n", "", "user=4 password=[]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScratchFolder::write_file(login_script(), c.script);
        EXPECT_EQ(login_text(log_in(c.password)), c.expected);
    }
}

TEST_F(ServerLoginTest, TheScriptSeesExactlyItsFourValuesAndNoCommandLineHoldsThem) {
    // The remote bash prints how many values it got, each as it arrived, and its own command line.
    test::ScratchFolder::write_file(login_script(),
                                    "echo \"ADMIN_USER=$#|$1|$2|$3\"\n"
                                    "echo \"ADMIN_PASSWORD=$4|$(tr '\\0' ' ' < /proc/$$/cmdline)\"\n");
    // An unquoted "~root" would be expanded to a home folder by the remote shell, so getting it
    // back unchanged shows that the values arrive quoted.
    auto login = setup::run_authelia_setup(installation, "127.0.0.1", server().user(), "~root",
                                           "~root@example.org", "http://127.0.0.1/", "~root/Passw0rd-1");
    // /proc separates arguments with zero bytes, which tr turns into blanks; hence the blank after
    // "-s". The command line holds nothing but "bash -s", so other accounts on the server can't
    // read the password from a process list.
    EXPECT_EQ(login_text(login),
              "user=4|~root|~root@example.org|http://127.0.0.1/ password=~root/Passw0rd-1|bash -s ");
}

TEST_F(ServerLoginTest, SshOptionsEndBeforeTheTargetAndTheLoginValuesTravelOnStandardInput) {
    test::RecordingSsh ssh(scratch / "recording");
    test::ScopedEnvironment recording({{"PATH", ssh.path_variable()}});
    auto checked = setup::check_server_connection("127.0.0.1", "pi");
    EXPECT_TRUE(checked) << checked.error();
    EXPECT_EQ(
        login_text(setup::run_authelia_setup(installation, "127.0.0.1", "pi", "admin", "admin@example.org",
                                             "http://127.0.0.1/", "correct-horse-battery")),
        "user=admin password=chosen-by-the-server");
    // The record grows in call order: the probe first, then the login with its longer timeout. The
    // values appear only after the second "end", as the first line of standard input, so they were
    // no arguments of ssh. "set --" makes them $1 to $4 for the script that follows.
    EXPECT_EQ(ssh.calls(),
              "-o\nBatchMode=yes\n-o\nConnectTimeout=5\n--\npi@127.0.0.1\ntrue\nend\n"
              "-o\nBatchMode=yes\n-o\nConnectTimeout=10\n--\npi@127.0.0.1\nbash\n-s\nend\n"
              "set -- 'admin' 'admin@example.org' 'http://127.0.0.1/' 'correct-horse-battery'\n");
}

TEST_F(ServerLoginTest, LoginValuesAreCheckedBeforeSshStarts) {
    // With no ssh to be found, a call that got as far as starting it would give the message of the
    // last case. Any other message therefore comes from a check made earlier.
    test::ScopedEnvironment no_ssh({{"PATH", scratch.make_folder("empty-bin").string()}});
    const std::string env_tail = " can only contain letters, numbers and ./:@%+=,~-";
    // "?a=b" holds two refused characters and gets the equals sign's message, so that check comes
    // before the general one. "abcdefghij=" has 11 characters, enough to pass the minimum of 10
    // and fail on its last one. An empty password passes, since the server then chooses.
    struct Case {
        const char* name;
        std::string admin;
        std::string email;
        std::string site_url;
        std::string password;
        std::string expected;
    } cases[] = {
        {"admin name with a space", "the admin", "a@example.org", "http://127.0.0.1/", "",
         "Admin username" + env_tail},
        {"blank e-mail", "admin", "  ", "http://127.0.0.1/", "", "Admin email is required."},
        {"address with an equals sign", "admin", "a@example.org", "http://127.0.0.1/?a=b", "",
         "Site URL contains an unsupported character."},
        {"address with a question mark", "admin", "a@example.org", "http://127.0.0.1/?q", "",
         "Site URL" + env_tail},
        {"short password", "admin", "a@example.org", "http://127.0.0.1/", "abcde",
         "The admin password must be at least 10 characters."},
        {"password with an equals sign", "admin", "a@example.org", "http://127.0.0.1/",
         "abcdefghij=", "Admin password contains an unsupported character."},
        {"all good: only now is ssh needed", "admin", "a@example.org", "http://127.0.0.1/", "",
         "Could not run ssh: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto login = setup::run_authelia_setup(installation, "127.0.0.1", "pi", c.admin, c.email, c.site_url,
                                               c.password);
        ASSERT_FALSE(login);
        EXPECT_EQ(login.error(), c.expected);
    }
}

TEST_F(ServerLoginTest, AMissingLoginScriptIsReported) {
    // This is the local copy that SetUp made; the error comes from reading it on this side.
    fs::remove(login_script());
    EXPECT_EQ(login_text(log_in("")), "error: Could not read setup_authelia.sh: No such file or directory");
}

// A conversation the server breaks off after the script arrived, as a dropped connection does: the server's
// session ends under the running script, after it printed half its answer. (The real client takes in a
// whole script, however long, before it notices, so a script it cannot take is shown with the stand-in
// below.)
TEST_F(ServerLoginTest, AConversationTheServerBreaksOffIsReportedAsSuch) {
    // Both answer lines are complete before the script kills its parent process, so output alone
    // would pass for a login with the password "half-said"; the failed connection has to win. The
    // sleep keeps the script from ending normally before the break is noticed.
    test::ScratchFolder::write_file(login_script(), "echo ADMIN_USER=admin\necho ADMIN_PASSWORD=half-said\n"
                                                    "kill -KILL $PPID\nsleep 30\n");
    EXPECT_EQ(
        login_text(log_in("")),
        "error: Could not finish talking to the server: Connection to 127.0.0.1 closed by remote host.");
}

// Breaks with a stand-in ssh that behaves like a client whose connection is lost: it stops reading the
// script and fails with ssh's own status, loses the connection after the script is in, or is ended by a
// signal without a word; and a script that ends well without reading all of itself is no break.
TEST_F(ServerLoginTest, AClientThatBreaksOffSaysWhereItBroke) {
    // 1 MiB is far more than a pipe usually holds, so the caller is still writing when the client
    // closes its input. A short script would fit into the pipe and the write would succeed. The
    // text is one long comment line.
    std::string large_script(1024 * 1024, '#');
    large_script += "\n";
    // The first and last cases both leave the script partly unsent; the client's exit status tells
    // them apart, 255 for a break and 0 for a valid answer. The client ended by a signal writes no
    // error text, so a fixed phrase takes its place.
    struct Case {
        const char* name;
        std::string client;
        std::string script;
        std::string expected;
    } cases[] = {
        {"the client closes its input before the script is in",
         "exec 0<&-\necho 'client_loop: send disconnect: Broken pipe' >&2\nexit 255\n", large_script,
         "error: Could not send the setup script over SSH: Broken pipe"},
        {"the client loses the connection after the script is in",
         "cat > /dev/null\necho ADMIN_USER=admin\necho 'Connection to 127.0.0.1 closed by remote host.' >&2\n"
         "exit 255\n",
         "echo\n",
         "error: Could not finish talking to the server: Connection to 127.0.0.1 closed by remote host."},
        {"the client is ended by a signal", "cat > /dev/null\nkill -KILL $$\n", "echo\n",
         "error: Could not finish talking to the server: the connection ended before the server answered"},
        {"a script that ends well without reading all of itself",
         "head -c 10 > /dev/null\nexec 0<&-\n"
         "echo ADMIN_USER=admin\necho ADMIN_PASSWORD=chosen\n",
         large_script, "user=admin password=chosen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pointer difference is the case's index, giving client-0 to client-3. It works only
        // because c is a reference into the array; a copy would have an unrelated address.
        fs::path bin = scratch.make_folder(std::string("client-") + std::to_string(&c - cases));
        test::ScratchFolder::write_file(bin / "ssh", "#!/bin/sh\n" + c.client);
        fs::permissions(bin / "ssh", fs::perms::owner_all, fs::perm_options::add);
        test::ScratchFolder::write_file(login_script(), c.script);
        test::ScopedEnvironment client({{"PATH", bin.string() + ":/usr/bin:/bin"}});
        EXPECT_EQ(login_text(log_in("")), c.expected);
    }
}

} // namespace
