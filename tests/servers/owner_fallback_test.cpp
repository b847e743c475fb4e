// The owner check where the kernel's netlink socket diagnostics are refused, as some container and seccomp
// policies do: the server thread runs under a seccomp filter that refuses them, and, for the last case, in a
// mount namespace where /proc shows nothing either. Both apply to the thread that starts the server and to
// the threads it starts, never to the test itself.
#include "servers/demo_server.h"

#include "common/scratch.h"
#include "servers/wire_client.h"

#include <gtest/gtest.h>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/netlink.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::string_view index_page = "<!DOCTYPE html><title>Demo</title>";
constexpr std::string_view unknowable_page =
    "<!DOCTYPE html>\n<html lang=\"en\"><meta charset=\"utf-8\"><title>Hollowmere</title>\n"
    "<p>Hollowmere could not check which account is connecting, so it answered nobody.</p>\n</html>\n";

// Makes socket(AF_NETLINK, …, NETLINK_SOCK_DIAG) fail with EPERM on this thread and every thread it starts.
// Answers why it could not, or nothing.
std::optional<std::string> refuse_sock_diag() {
#if defined(__x86_64__)
    constexpr uint32_t this_architecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr uint32_t this_architecture = AUDIT_ARCH_AARCH64;
#else
    return std::string("No seccomp filter is written for this architecture.");
#endif
    // The arguments' low halves, which are where a little-endian machine keeps them.
    sock_filter instructions[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, this_architecture, 0, 7),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_NETLINK, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NETLINK_SOCK_DIAG, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(instructions)), instructions};
    // Without the right to change the system, a filter needs no_new_privs first; this thread never starts
    // a program, so that costs nothing.
    if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0 &&
        (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0))
        return "A seccomp filter cannot be installed here: " + std::string(std::strerror(errno));
    int probe = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (probe >= 0) {
        ::close(probe);
        return std::string("The seccomp filter did not refuse sock_diag.");
    }
    return std::nullopt;
}

// Gives this thread (and the threads it starts) a mount namespace of its own with an empty /proc.
std::optional<std::string> hide_proc() {
    if (::unshare(CLONE_NEWNS) != 0)
        return "A mount namespace cannot be made here: " + std::string(std::strerror(errno));
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", "/proc", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        return "/proc cannot be covered here: " + std::string(std::strerror(errno));
    if (::access("/proc/net/tcp", F_OK) == 0)
        return std::string("/proc/net/tcp is still there.");
    return std::nullopt;
}

enum class Confinement { NoSockDiag, NoSockDiagNoProc };

// Starts the demo server from a thread under `confinement`, so that the server's threads inherit it. Answers
// the server's address, or why the confinement could not be set up (the test is then skipped).
struct ConfinedStart {
    std::optional<std::string> url;
    std::optional<std::string> cannot;
};

ConfinedStart start_confined_demo(Confinement confinement, const std::filesystem::path& resources,
                                  servers::DemoServers& slot) {
    ConfinedStart outcome;
    std::thread starter([&] {
        outcome.cannot = refuse_sock_diag();
        if (!outcome.cannot && confinement == Confinement::NoSockDiagNoProc)
            outcome.cannot = hide_proc();
        if (outcome.cannot)
            return;
        auto url = servers::start_demo(resources, slot);
        if (url)
            outcome.url = *url;
        else
            ADD_FAILURE() << url.error();
    });
    starter.join();
    return outcome;
}

class OwnerFallback : public ::testing::Test {
  protected:
    void SetUp() override {
        scratch.write("resources/demo/index.html", index_page);
        scratch.write("resources/demo/demo-manifest.json", R"({"version":"test"})");
        scratch.write("resources/demo/api/settings-state.json", "{}");
    }
    test::ScratchFolder scratch;
    servers::DemoServers slot;
};

TEST_F(OwnerFallback, WithoutSockDiagTheSocketTablesTellTheOwner) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "Acting as another account needs root (setpriv).";
    auto started = start_confined_demo(Confinement::NoSockDiag, scratch / "resources", slot);
    if (started.cannot)
        GTEST_SKIP() << *started.cannot;
    ASSERT_TRUE(started.url);
    struct Case {
        const char* name;
        bool as_stranger;
        bool answered;
    };
    // The owners alternate, so no answer can carry over from the connection before.
    const std::vector<Case> cases = {
        {"this user", false, true},         {"another account", true, false},
        {"this user again", false, true},   {"another account again", true, false},
        {"this user at last", false, true},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        auto outcome = test::fetch_with_curl(*started.url, each.as_stranger);
        if (each.answered)
            EXPECT_TRUE(outcome.succeeded() && outcome.output == index_page) << outcome.error_output;
        else
            EXPECT_TRUE(test::closed_without_answer(outcome))
                << "exit " << outcome.exit_status.value_or(-1) << ": " << outcome.output;
    }
}

TEST_F(OwnerFallback, WhenNoWayOfAskingWorksEveryConnectionGetsOnlyTheSentence) {
    auto started = start_confined_demo(Confinement::NoSockDiagNoProc, scratch / "resources", slot);
    if (started.cannot)
        GTEST_SKIP() << *started.cannot;
    ASSERT_TRUE(started.url);
    int port = test::port_of(*started.url);
    struct Case {
        const char* method;
        const char* target;
        bool head_only;
    };
    const std::vector<Case> cases = {
        {"GET", "/", false},
        {"GET", "/index.html", false},
        {"HEAD", "/index.html", true},
        {"POST", "/settings-api/state", false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(std::string(each.method) + " " + each.target);
        EXPECT_EQ(test::exchange(port, test::request_for(port, each.method, each.target)),
                  test::response_bytes("503 Service Unavailable", "text/html; charset=utf-8", unknowable_page,
                                       each.head_only));
    }
    if (::geteuid() != 0)
        return;
    // Another account is no better off: the sentence, never the archive.
    auto outcome = test::fetch_with_curl(*started.url + "index.html", true);
    EXPECT_EQ(outcome.output, unknowable_page) << outcome.error_output;
}

} // namespace
