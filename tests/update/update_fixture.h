// The installations the update tests work on: the reference kit committed, cloned bare as the upstream, and
// cloned again as the installation; the upstream then gains commits. An updatable one has its own Python
// environment (copied from one made per run), built pages and the files an update must never touch.
#pragma once

#include "common/environment.h"
#include "common/invoke.h"
#include "common/scratch.h"
#include "setup/kit_repository.h"
#include "support/files.h"
#include "support/json.h"
#include "support/text.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

extern char** environ;

namespace test {

namespace fs = std::filesystem;

// git in the test and in the code under test sees neither the developer's nor the system's settings.
inline test::Environment isolated_git() {
    return {{"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_CONFIG_NOSYSTEM", "1"}};
}

inline std::string git_text(const fs::path& repository, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"-C", repository.string()});
    return std::string(support::trim(test::run_git(arguments).output));
}

// The kit as an upstream with a work tree beside it that can gain commits, and an installation cloned from
// it.
struct Upstream {
    test::ScratchFolder scratch;
    test::ScopedEnvironment environment{isolated_git()};
    test::KitRepository kit = test::make_kit_repository(scratch.path());
    fs::path work = scratch / "kit-work";
    fs::path installation = scratch / "hollowmere";
    fs::path state = scratch / "state";

    Upstream() {
        test::clone_kit(kit, installation);
        test::ScratchFolder::write_file(installation / "local" / "db" / "hollowmere.sqlite", "");
    }

    // Commits what `change` does to the work tree and publishes it upstream.
    void gain_commit(const std::string& subject, const std::function<void(const fs::path&)>& change) {
        change(work);
        test::run_git({"-C", work.string(), "add", "-A"});
        test::run_git({"-C", work.string(), "commit", "-q", "-m", subject});
        test::run_git({"-C", work.string(), "push", "-q", kit.bare.string(), "HEAD:main"});
    }

    std::string head() const { return git_text(installation, {"rev-parse", "HEAD"}); }
    std::string upstream_head() const { return git_text(kit.bare, {"rev-parse", "main"}); }
};

inline void rewrite(const fs::path& file, const std::string& from, const std::string& to) {
    std::string text = test::ScratchFolder::read_file(file);
    size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from << " in " << file;
    text.replace(at, from.size(), to);
    test::ScratchFolder::write_file(file, text);
}

// One Python environment made per run (making one takes long on a busy machine) and copied for each test;
// `python -m pip` runs from the copy, which is all the update uses.
inline const fs::path& template_environment() {
    static test::ScratchFolder folder;
    static const fs::path environment = [] {
        fs::path made = folder / "venv";
        test::run_tool("python3", {"-m", "venv", made.string()});
        return made;
    }();
    return environment;
}

// A wheel the upstream's next requirements install without any network: kit_extra 1.0.
inline void write_wheel(const fs::path& folder) {
    fs::create_directories(folder);
    test::run_tool("python3", {"-c", R"(
import sys, zipfile
files = {
    "kit_extra.py": "VALUE = 1\n",
    "kit_extra-1.0.dist-info/METADATA": "Metadata-Version: 2.1\nName: kit-extra\nVersion: 1.0\n",
    "kit_extra-1.0.dist-info/WHEEL": "Wheel-Version: 1.0\nGenerator: tests\nRoot-Is-Purelib: true\nTag: py3-none-any\n",
}
files["kit_extra-1.0.dist-info/RECORD"] = "".join(name + ",,\n" for name in list(files) + ["kit_extra-1.0.dist-info/RECORD"])
with zipfile.ZipFile(sys.argv[1], "w") as wheel:
    for name, text in files.items():
        wheel.writestr(name, text)
)",
                               (folder / "kit_extra-1.0-py3-none-any.whl").string()});
}

inline void require_kit_extra(const fs::path& work) {
    write_wheel(work / "wheels");
    test::ScratchFolder::write_file(work / "requirements.txt",
                                    "--no-index\n--find-links wheels\nkit-extra\n");
}

// An installation with its own environment, pages built, and the files an update must never touch.
struct UpdatableInstallation : Upstream {
    UpdatableInstallation() {
        fs::copy(template_environment(), installation / ".venv",
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        test::ScratchFolder::write_file(installation / "config" / "site.env", "LOCAL_MODE=true\n");
        test::ScratchFolder::write_file(installation / "secrets" / "dns_env", "TOKEN=kept\n");
        test::ScratchFolder::write_file(installation / "local" / "archive" / "files" / "photo.jpg", "jpeg");
        test::run_tool((installation / "bin" / "hollowmere").string(), {"build"});
    }

    std::string packages() const {
        return test::run_tool((installation / ".venv" / "bin" / "python3").string(),
                              {"-m", "pip", "freeze", "--all"})
            .output;
    }
    // The pages as they read, without the time they were generated at.
    std::string pages() const {
        std::string all;
        for (const char* page : {"journey/index.html", "store/index.html", "theme.css"}) {
            std::string text = test::ScratchFolder::read_file(installation / "build" / "site" / page);
            all += std::regex_replace(text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"), "(time)");
        }
        return all;
    }
    std::string untouchable() const {
        return test::ScratchFolder::read_file(installation / "config" / "site.env") +
               test::ScratchFolder::read_file(installation / "secrets" / "dns_env") +
               test::ScratchFolder::read_file(installation / "local" / "archive" / "files" / "photo.jpg");
    }
};

// A server that takes every connection and never answers (a package index pip waits on, an upstream git
// waits on), for as long as the test wants.
class SilentIndex {
  public:
    SilentIndex() {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_listener, 8) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "Could not listen on the loopback interface";
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] {
            for (;;) {
                int peer = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (peer < 0)
                    return;
                std::lock_guard lock(m_mutex);
                if (m_closing) {
                    ::close(peer);
                    return;
                }
                m_peers.push_back(peer);
            }
        });
    }
    ~SilentIndex() {
        {
            std::lock_guard lock(m_mutex);
            m_closing = true;
        }
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
        for (int peer : m_peers)
            ::close(peer);
    }
    int port() const { return m_port; }
    size_t connections() {
        std::lock_guard lock(m_mutex);
        return m_peers.size();
    }

  private:
    int m_listener = -1;
    int m_port = 0;
    std::mutex m_mutex;
    bool m_closing = false;
    std::vector<int> m_peers;
    std::thread m_thread;
};

// hollowmere-invoke running one call in the background, its standard input left open so it waits for no
// more, until the test kills it.
class RunningInvoke {
  public:
    RunningInvoke(const test::Environment& changes, const std::string& command, const support::Json& args) {
        int input[2];
        if (::pipe2(input, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "no pipe";
            return;
        }
        std::vector<std::string> arguments{"env"};
        test::Environment all = test::clean_environment();
        all.insert(all.end(), changes.begin(), changes.end());
        // env takes its options before the settings.
        for (const test::EnvironmentChange& change : all) {
            if (!change.value) {
                arguments.push_back("-u");
                arguments.push_back(change.name);
            }
        }
        for (const test::EnvironmentChange& change : all) {
            if (change.value)
                arguments.push_back(change.name + "=" + *change.value);
        }
        arguments.push_back(fs::absolute(std::getenv("HOLLOWMERE_INVOKE")).string());
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        if (::posix_spawnp(&m_pid, "env", &actions, nullptr, argv.data(), environ) != 0)
            ADD_FAILURE() << "could not start hollowmere-invoke";
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        m_input = input[1];
        std::string line = support::to_json_text(support::Json{{"command", command}, {"args", args}}) + "\n";
        if (::write(m_input, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            ADD_FAILURE() << "could not ask hollowmere-invoke";
    }
    ~RunningInvoke() { kill(); }

    void kill() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
        if (m_input >= 0)
            ::close(m_input);
        m_input = -1;
    }

  private:
    pid_t m_pid = -1;
    int m_input = -1;
};

// Processes whose command line names `text`.
inline std::vector<std::string> processes_naming(const std::string& text) {
    std::vector<std::string> found;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos || name == std::to_string(::getpid()))
            continue;
        auto line = support::read_file(entry.path() / "cmdline", 1 << 20);
        if (line && line->find(text) != std::string::npos)
            found.push_back(name + ": " + *line);
    }
    return found;
}

} // namespace test
