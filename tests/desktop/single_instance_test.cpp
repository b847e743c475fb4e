// The single-instance guard on real sockets: where the socket lives, the handover between two launches, a
// stale socket, a file that is not ours, and peers of another account (as root only, through setuid in a
// child).
#include "desktop/single_instance.h"

#include "common/environment.h"
#include "common/scratch.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>

namespace {

using desktop::Handover;
using desktop::SingleInstanceGuard;
using State = SingleInstanceGuard::State;

// The children take this number as both their user and their group id, and a test gives it a
// folder to own. It has to differ from the account running the tests, which is root wherever it is
// used.
constexpr uid_t other_user = 65534; // nobody

// The user id keeps accounts that share one temporary folder apart: for user 1000 the folder is
// org.hollowmere.Desktop-1000.
std::string fallback_name() {
    return "org.hollowmere.Desktop-" + std::to_string(::getuid());
}

// Where the guard's socket goes, as one comparable text.
std::string socket_place() {
    // A refusal comes back as text behind "unguarded: ", so one table column can expect either a
    // path or a reason.
    auto path = desktop::single_instance_socket_path();
    return path ? path->string() : "unguarded: " + path.error();
}

TEST(SingleInstanceSocketPath, PrefersThePrivateRuntimeFolder) {
    test::ScratchFolder scratch;
    // The modes are set by chmod below rather than left to the umask, because the permission bits
    // are what separates the first two rows.
    auto private_folder = scratch.make_folder("runtime-private");
    auto open_folder = scratch.make_folder("runtime-open");
    auto temporary = scratch.make_folder("tmp");
    ::chmod(private_folder.c_str(), 0700);
    ::chmod(open_folder.c_str(), 0755);
    auto fallback = temporary / fallback_name() / "org.hollowmere.Desktop_si.sock";

    struct Case {
        const char* name;
        // An empty optional stands for a variable that is not set, which is a different case from
        // one set to "".
        std::optional<std::string> runtime;
        std::optional<std::string> tmpdir;
        std::filesystem::path expected;
    };
    // The runtime folder is taken only when it is absolute, exists and is closed to others; each
    // later row breaks one of these and lands in the fallback. The last row works on the real
    // /tmp, so a folder of that name there has to be absent, or ours with mode 0700.
    const Case cases[] = {
        {"private runtime folder", private_folder.string(), temporary.string(),
         private_folder / "org.hollowmere.Desktop_si.sock"},
        {"runtime folder open to others", open_folder.string(), temporary.string(), fallback},
        {"relative runtime folder", "runtime-private", temporary.string(), fallback},
        {"missing runtime folder", (scratch / "absent").string(), temporary.string(), fallback},
        {"no runtime folder", std::nullopt, temporary.string(), fallback},
        {"no temporary folder either", std::nullopt, std::nullopt,
         std::filesystem::path("/tmp") / fallback_name() / "org.hollowmere.Desktop_si.sock"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        test::ScopedEnvironment environment({{"XDG_RUNTIME_DIR", row.runtime}, {"TMPDIR", row.tmpdir}});
        EXPECT_EQ(socket_place(), row.expected.string());
    }
}

// With the runtime folder unset, each row decides what already stands at the fallback's name
// before the path is asked for. A missing folder is created; an existing one is used as it is or
// refused, and its mode is not repaired.
TEST(SingleInstanceSocketPath, TheFallbackFolderIsOursAndClosedOrTheLaunchIsUnguarded) {
    struct Case {
        const char* name;
        // Receives the fallback folder's path while nothing exists there yet.
        std::function<void(const std::filesystem::path& folder)> arrange;
        std::string expected; // "" for the socket inside the folder
    };
    const Case cases[] = {
        {"missing: made for us", [](const std::filesystem::path&) {}, ""},
        {"ours and closed", [](const std::filesystem::path& folder) { ::mkdir(folder.c_str(), 0700); }, ""},
        {"ours but open to others",
         [](const std::filesystem::path& folder) {
             ::mkdir(folder.c_str(), 0700);
             ::chmod(folder.c_str(), 0755);
         },
         "unguarded: The socket's folder is open to other users."},
        {"a link to a closed folder of ours",
         [](const std::filesystem::path& folder) {
             // The target would pass every check by itself, being ours with mode 0700. Only a
             // check that looks at the link rather than through it can refuse this row.
             auto target = folder.parent_path() / "elsewhere";
             ::mkdir(target.c_str(), 0700);
             std::filesystem::create_directory_symlink(target, folder);
         },
         "unguarded: The socket's folder is not a folder."},
        {"a file", [](const std::filesystem::path& folder) { test::ScratchFolder::write_file(folder, ""); },
         "unguarded: The socket's folder is not a folder."},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // A new scratch folder for each row, so what one row put at the fallback's name cannot
        // decide the next.
        test::ScratchFolder scratch;
        auto folder = scratch / fallback_name();
        row.arrange(folder);
        test::ScopedEnvironment environment(
            {{"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", scratch.path().string()}});
        // The full path depends on this row's scratch folder, so the table cannot hold it and it
        // is put together here.
        std::string expected =
            row.expected.empty() ? (folder / "org.hollowmere.Desktop_si.sock").string() : row.expected;
        EXPECT_EQ(socket_place(), expected);
        if (row.expected.empty()) {
            // lstat does not follow a link, so the facts are those of the entry itself. The mask
            // 07777 keeps the setuid, setgid and sticky bits as well: a folder's mode of 040700
            // becomes 0700, and any extra bit would fail the comparison.
            struct stat metadata;
            ASSERT_EQ(::lstat(folder.c_str(), &metadata), 0);
            EXPECT_EQ(metadata.st_mode & 07777, 0700u);
            EXPECT_EQ(metadata.st_uid, ::getuid());
        }
    }
}

// TMPDIR names a plain file, so making a folder beneath it fails with ENOTDIR, whose system text
// is the one expected.
TEST(SingleInstanceSocketPath, AFallbackFolderThatCannotBeMadeLeavesTheLaunchUnguarded) {
    test::ScratchFolder scratch;
    auto not_a_folder = scratch.write("tmp-file", "");
    test::ScopedEnvironment environment(
        {{"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", not_a_folder.string()}});
    EXPECT_EQ(socket_place(), "unguarded: Not a directory");
    // start takes the path lookup's result whole, error included. A failed lookup therefore
    // becomes an unguarded launch that carries the same reason, not an exception or an early exit.
    auto guard = SingleInstanceGuard::start(desktop::single_instance_socket_path(), {});
    EXPECT_EQ(guard.state(), State::Unguarded);
    EXPECT_EQ(guard.failure(), "Not a directory");
}

class SingleInstanceGuardTest : public ::testing::Test {
  protected:
    // Declared before the socket path because members are initialised in order of declaration and
    // the path is built from this folder.
    test::ScratchFolder scratch;
    // The whole path with its closing NUL has to fit in sun_path, 108 bytes on Linux, so the tests
    // need a reasonably short temporary folder.
    std::filesystem::path socket = scratch / "org.hollowmere.Desktop_si.sock";
    // The ü makes the round trip cover arguments beyond ASCII.
    Handover second_launch{{"hollowmere-desktop", "--ignored", "ü"}, "/some/where", ""};
};

TEST_F(SingleInstanceGuardTest, SecondLaunchHandsOverToTheFirst) {
    auto first = SingleInstanceGuard::start(socket, {});
    ASSERT_EQ(first.state(), State::Listening) << first.failure();
    // accept_launch must not block: with no peer waiting it returns empty, otherwise this
    // single-threaded test would hang here.
    EXPECT_FALSE(first.accept_launch()) << "nothing is waiting yet";

    // The second start finishes before the first copy has accepted anything, so a handover cannot
    // wait for an answer. The message stays queued at the socket until accept_launch fetches it.
    auto second = SingleInstanceGuard::start(socket, second_launch);
    EXPECT_EQ(second.state(), State::HandedOver) << second.failure();

    auto launch = first.accept_launch();
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->arguments, second_launch.arguments);
    EXPECT_EQ(launch->working_folder, second_launch.working_folder);
}

// The launcher's token travels from the second launch's environment to the running copy, which takes only
// what can be a token.
TEST_F(SingleInstanceGuardTest, HandsTheLaunchersActivationTokenOver) {
    // Exactly as long as a token may be. The same text with one more k is over the limit and is
    // expected to vanish entirely, not to be cut to fit.
    const std::string longest(desktop::longest_activation_token, 'k');
    struct Case {
        const char* name;
        std::optional<std::string> activation_token;
        std::optional<std::string> startup_id;
        std::string expected;
    };
    // Each variable is checked before the choice is made. In the row with "bad\ttoken" the tab
    // rules the first variable out, so launcher-42_TIME7 from the second is used; with no second
    // variable an unusable token leaves an empty one.
    const Case cases[] = {
        {"neither", std::nullopt, std::nullopt, ""},
        {"a Wayland token", "e7f0c3a2-9b1d-4c55-8a6e-0f2b7d1c9e44", std::nullopt,
         "e7f0c3a2-9b1d-4c55-8a6e-0f2b7d1c9e44"},
        {"an X11 startup id", std::nullopt, "launcher-42-host-sh_TIME123456",
         "launcher-42-host-sh_TIME123456"},
        {"both: the Wayland token first", "wayland-token", "launcher-42-host-sh_TIME123456", "wayland-token"},
        {"an unusable Wayland token: the startup id", "bad\ttoken", "launcher-42_TIME7", "launcher-42_TIME7"},
        {"empty", "", "", ""},
        {"the longest", longest, std::nullopt, longest},
        {"too long", longest + "k", std::nullopt, ""},
        {"a control character", "token\x1b[2J", std::nullopt, ""},
        {"a line break", std::nullopt, "launcher-42\n_TIME7", ""},
        {"beyond ASCII", "t\xc3\xb6ken", std::nullopt, ""},
    };
    // One listener serves all the rows. Each row must fetch its own launch before the next begins,
    // or the next would read the launch left over from this one.
    auto first = SingleInstanceGuard::start(socket, {});
    ASSERT_EQ(first.state(), State::Listening) << first.failure();
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        test::ScopedEnvironment environment(
            {{"XDG_ACTIVATION_TOKEN", row.activation_token}, {"DESKTOP_STARTUP_ID", row.startup_id}});
        Handover ours = second_launch;
        // Has to run while this row's environment is in place, since the token is read from the
        // variables at the moment of the call.
        ours.activation_token = desktop::activation_token_from_environment();
        EXPECT_EQ(ours.activation_token, row.expected);
        auto second = SingleInstanceGuard::start(socket, ours);
        ASSERT_EQ(second.state(), State::HandedOver) << second.failure();
        auto launch = first.accept_launch();
        ASSERT_TRUE(launch);
        EXPECT_EQ(launch->activation_token, row.expected);
        // A dropped token costs the launch nothing else; the arguments arrive unchanged in every
        // row.
        EXPECT_EQ(launch->arguments, second_launch.arguments);
    }
}

// Writes `message` to the copy listening at `socket` as a launch of another program would, bypassing the
// checks a guard makes before it sends.
bool send_raw(const std::filesystem::path& socket, const std::string& message) {
    // True means that the connection was made and the whole message written. It says nothing about
    // whether the listener will accept it as a launch.
    int peer = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Zeroed first, so the fields not set below hold no leftover bytes.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket.c_str());
    bool sent = ::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::write(peer, message.data(), message.size()) == static_cast<ssize_t>(message.size());
    ::close(peer);
    // Bytes already written to a Unix stream socket stay readable after the sender closes it, so
    // the caller can call accept_launch afterwards and still find the message.
    return sent;
}

// The token is text from another process: whatever is not a token is dropped and the launch still counts;
// a token that is not text at all makes the whole handover malformed, as any other field of the wrong kind.
TEST_F(SingleInstanceGuardTest, TheRunningCopyTakesOnlyATokenThatCanBeOne) {
    // The limit is tested again here because send_raw skips the sender's own check; this time the
    // running copy has to enforce it.
    const std::string longest(desktop::longest_activation_token, 'k');
    // A JSON object without its closing brace. Each row adds its field, starting with a comma, and
    // the loop adds the brace, so the "missing" row sends just the two fields shown here.
    const std::string start = R"({"arguments":["hollowmere-desktop"],"workingFolder":"/")";
    struct Case {
        const char* name;
        std::string token_field;
        std::optional<std::string> expected; // nullopt: no launch
    };
    const Case cases[] = {
        {"missing", "", ""},
        {"a token", R"(,"activationToken":"launcher-42_TIME99")", "launcher-42_TIME99"},
        {"the longest", R"(,"activationToken":")" + longest + "\"", longest},
        {"too long", R"(,"activationToken":")" + longest + "k\"", ""},
        {"a control character", R"(,"activationToken":"token\u0007")", ""},
        {"a NUL", R"(,"activationToken":"tok\u0000en")", ""},
        {"a line break", R"(,"activationToken":"token\nmore")", ""},
        {"DEL", R"(,"activationToken":"token\u007f")", ""},
        {"beyond ASCII", R"(,"activationToken":"t\u00f6ken")", ""},
        {"empty", R"(,"activationToken":"")", ""},
        {"a number", R"(,"activationToken":42)", std::nullopt},
        {"null", R"(,"activationToken":null)", std::nullopt},
    };
    auto first = SingleInstanceGuard::start(socket, {});
    ASSERT_EQ(first.state(), State::Listening) << first.failure();
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(send_raw(socket, start + row.token_field + "}"));
        auto launch = first.accept_launch();
        // Compares presence on both sides and stops the test on a difference, so the expected text
        // is dereferenced below only when the row has one.
        ASSERT_EQ(launch.has_value(), row.expected.has_value());
        if (launch) {
            EXPECT_EQ(launch->activation_token, *row.expected);
        }
    }
}

TEST_F(SingleInstanceGuardTest, ALookWithoutHandoverIsNoLaunch) {
    auto first = SingleInstanceGuard::start(socket, {});
    ASSERT_EQ(first.state(), State::Listening);
    // HandOver::No makes start look for a running copy without sending it anything. The watcher
    // ends up unguarded although nothing failed, so the state alone does not mean an error.
    auto watcher = SingleInstanceGuard::start(socket, second_launch, SingleInstanceGuard::HandOver::No);
    EXPECT_EQ(watcher.state(), State::Unguarded);
    // Whatever the look left waiting at the socket, the running copy must not take it for a
    // launch.
    EXPECT_FALSE(first.accept_launch());
    EXPECT_TRUE(std::filesystem::exists(socket)) << "the running copy keeps its socket";
}

TEST_F(SingleInstanceGuardTest, RemovesAStaleSocketAndListens) {
    {
        // A socket whose process died: the file is there, nobody listens.
        int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket.c_str());
        // bind creates the file and closing the descriptor does not remove it. As nobody listens
        // any more, a later connect is refused, which is how a dead socket differs from a busy
        // one.
        ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(stale);
    }
    auto guard = SingleInstanceGuard::start(socket, second_launch);
    ASSERT_EQ(guard.state(), State::Listening) << guard.failure();
    // Listening alone would not prove that the path leads to the new socket; a further launch that
    // reaches it does.
    auto next = SingleInstanceGuard::start(socket, second_launch);
    EXPECT_EQ(next.state(), State::HandedOver);
    EXPECT_TRUE(guard.accept_launch());
}

TEST_F(SingleInstanceGuardTest, LeavesAFileThatIsNotASocketAlone) {
    scratch.write(socket.filename(), "not ours");
    auto guard = SingleInstanceGuard::start(socket, second_launch);
    EXPECT_EQ(guard.state(), State::Unguarded);
    // Reading the content back also catches a file that was deleted and created again under the
    // same name.
    EXPECT_EQ(scratch.read(socket.filename()), "not ours");
}

TEST_F(SingleInstanceGuardTest, RemovesOnlyItsOwnSocketWhenItEnds) {
    {
        // The inner block ends the guard's life, and with it the socket file must go.
        auto guard = SingleInstanceGuard::start(socket, {});
        ASSERT_EQ(guard.state(), State::Listening);
    }
    EXPECT_FALSE(std::filesystem::exists(socket));

    // Held in an optional so that it can be ended at a chosen moment, while its successor is still
    // alive.
    std::optional<SingleInstanceGuard> replaced(SingleInstanceGuard::start(socket, {}));
    ASSERT_EQ(replaced->state(), State::Listening);
    // Another process took the name over (after deciding ours was stale).
    std::filesystem::remove(socket);
    // Both guards now have the same path, so the name cannot tell the older one whether the file
    // is still its own. It has to recognise the socket it made.
    auto successor = SingleInstanceGuard::start(socket, {});
    ASSERT_EQ(successor.state(), State::Listening);
    replaced.reset();
    EXPECT_TRUE(std::filesystem::exists(socket)) << "the successor's socket was removed";
}

TEST_F(SingleInstanceGuardTest, AnUnusableSocketPathLeavesTheLaunchUnguarded) {
    // 120 characters are over the 108 bytes of sun_path by themselves, however short the scratch
    // folder's path is.
    auto too_long = scratch / std::string(120, 'x');
    EXPECT_EQ(SingleInstanceGuard::start(too_long, {}).state(), State::Unguarded);
    auto no_folder = scratch / "absent" / "org.hollowmere.Desktop_si.sock";
    EXPECT_EQ(SingleInstanceGuard::start(no_folder, {}).state(), State::Unguarded);
}

// Each step that can leave a launch unguarded says why, in its own words or the system's.
TEST_F(SingleInstanceGuardTest, AnUnguardedLaunchSaysWhy) {
    // The length is refused in the guard's own words. The missing folder below is reported with
    // the system's text for ENOENT.
    auto too_long = SingleInstanceGuard::start(scratch / std::string(120, 'x'), {});
    EXPECT_EQ(too_long.failure(), "The socket path is too long.");
    auto no_folder = SingleInstanceGuard::start(scratch / "absent" / "org.hollowmere.Desktop_si.sock", {});
    EXPECT_EQ(no_folder.failure(), "No such file or directory");

    {
        // The first copy has to end with this block: that removes its socket and frees the name
        // for the plain file written afterwards.
        auto first = SingleInstanceGuard::start(socket, {});
        ASSERT_EQ(first.state(), State::Listening);
        auto watcher = SingleInstanceGuard::start(socket, second_launch, SingleInstanceGuard::HandOver::No);
        EXPECT_EQ(watcher.failure(), "A running copy was left alone.");
        // An unguarded launch has nothing to wait on, so it offers no descriptor; -1 is the value
        // a caller has to test for.
        EXPECT_EQ(watcher.descriptor(), -1);
    }

    scratch.write(socket.filename(), "not ours");
    auto not_a_socket = SingleInstanceGuard::start(socket, second_launch);
    // The system gives this reason for any existing entry at the path, whether or not it is a
    // socket.
    EXPECT_EQ(not_a_socket.failure(), "Address already in use");
    EXPECT_EQ(not_a_socket.descriptor(), -1);
}

// Runs `work` in a child process as another user and answers its exit status.
template <typename Work> int as_other_user(Work work) {
    // The switch of user happens in a child because it cannot be undone; the test process stays
    // root for its later steps.
    pid_t child = ::fork();
    if (child == 0) {
        // The group goes first, since a process that has given up root may no longer change to
        // another group. Status 90 marks a failed switch. The child leaves through _exit, which
        // runs no destructors or exit handlers, so it does not clear away the scratch folder its
        // parent still uses.
        if (::setgid(other_user) != 0 || ::setuid(other_user) != 0)
            ::_exit(90);
        ::_exit(work());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // 99 stands for a child ended by a signal. The work must keep clear of 90 and 99 for its own
    // answers to stay readable.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

class OtherUserTest : public SingleInstanceGuardTest {
  protected:
    // Runs after the fixture's members are built, so the scratch folder is already there; a skip
    // here keeps the test body from running.
    void SetUp() override {
        if (::getuid() != 0)
            GTEST_SKIP() << "needs root to act as another user";
        // A folder both accounts can reach, as the shared temporary folder is.
        ::chmod(scratch.path().c_str(), 0777);
    }
};

TEST_F(OtherUserTest, TheRunningCopyIgnoresAnotherUsersLaunch) {
    auto guard = SingleInstanceGuard::start(socket, {});
    ASSERT_EQ(guard.state(), State::Listening);
    // As if the socket had been created under a permissive umask: the peer check alone must hold.
    ::chmod(socket.c_str(), 0777);
    // The intruder speaks the protocol itself rather than through a guard, which would not hand over.
    std::string message = R"({"arguments":["hollowmere-desktop"],"workingFolder":"/"})";
    // The child's answers are 0 for a message fully sent, 2 for a refused connection and 3 for a
    // short write, next to the helper's 90 and 99.
    int status = as_other_user([&] {
        int peer = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket.c_str());
        if (::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return 2;
        bool sent = ::write(peer, message.data(), message.size()) == static_cast<ssize_t>(message.size());
        ::close(peer);
        return sent ? 0 : 3;
    });
    // Without this the last check could pass for the wrong reason: an intruder stopped by file
    // permissions would also leave no launch behind.
    ASSERT_EQ(status, 0) << "the other user could not even connect";
    // The intruder has already exited. Its account can still be told, because the kernel records a
    // Unix socket's peer credentials when the connection is made.
    EXPECT_FALSE(guard.accept_launch());
}

TEST_F(OtherUserTest, AFallbackFolderOfAnotherUserIsNotUsed) {
    // Another account made the folder first, closed to everyone else, as it would to squat on our name.
    auto folder = scratch / fallback_name();
    // The mode is the one the guard accepts, so only the owner is wrong. Running as root matters
    // too: permissions would not stop root from using the folder, so the refusal has to come from
    // comparing owners.
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(folder.c_str(), other_user, other_user), 0);
    test::ScopedEnvironment environment(
        {{"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", scratch.path().string()}});
    EXPECT_EQ(socket_place(), "unguarded: The socket's folder belongs to another user.");
}

TEST_F(OtherUserTest, ALaunchNeverHandsOverToAnotherUsersSocket) {
    // Two pipes put the processes in order: a byte on the first says the other account is
    // listening, a byte on the second says our launch is over. Both must exist before the fork so
    // that the two sides share them.
    int ready[2];
    int finished[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(finished), 0);
    pid_t squatter = ::fork();
    if (squatter == 0) {
        if (::setgid(other_user) != 0 || ::setuid(other_user) != 0)
            ::_exit(90);
        auto theirs = SingleInstanceGuard::start(socket, {});
        ::chmod(socket.c_str(), 0777);
        // Sends the outcome, not just a wake-up, so the parent stops if the other account never
        // got its socket.
        char signal = theirs.state() == State::Listening ? 'y' : 'n';
        (void)::write(ready[1], &signal, 1);
        (void)::read(finished[0], &signal, 1);
        // Whatever connected must not have handed anything over.
        ::_exit(theirs.accept_launch() ? 1 : 0);
    }
    char signal = 0;
    // Blocks until the child has reported, so our launch cannot start before there is a socket to
    // find.
    ASSERT_EQ(::read(ready[0], &signal, 1), 1);
    ASSERT_EQ(signal, 'y');

    // The other account's copy is alive and open to everyone at this point, so neither a stale
    // socket nor a refused connection can explain the result.
    auto ours = SingleInstanceGuard::start(socket, second_launch);
    EXPECT_EQ(ours.state(), State::Unguarded) << "a launch must not end in favour of another account";

    (void)::write(finished[1], "x", 1);
    int status = 0;
    ::waitpid(squatter, &status, 0);
    // The child exits with 1 if it received a launch. Our state above shows what this side
    // decided, and this status shows that nothing reached the other side.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int descriptor : {ready[0], ready[1], finished[0], finished[1]})
        ::close(descriptor);
}

} // namespace
