// A real OpenSSH server on 127.0.0.1 for the guided setup's ssh conversations, and the client side that
// reaches it: an `ssh` placed first on PATH that runs the real client with its own configuration (the port,
// a client key, and a known_hosts file holding the server's real host key), so host-key checking stays on.
// Everything lives in a scratch folder; login sessions get their own HOME there.
#pragma once

#include "common/scratch.h"
#include "setup/kit_repository.h"
#include "support/files.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <pwd.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace test {

// A loopback port that was free a moment ago.
inline int free_loopback_port() {
    int socket_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(socket_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(socket_fd);
    if (port == 0)
        ADD_FAILURE() << "Could not find a free loopback port";
    return port;
}

inline bool accepts_connections(int port) {
    int socket_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool connected = ::connect(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(socket_fd);
    return connected;
}

inline std::string current_user_name() {
    passwd* entry = ::getpwuid(::getuid());
    return entry && entry->pw_name ? entry->pw_name : "root";
}

inline std::filesystem::path find_on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "";
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        std::string folder =
            folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::filesystem::path candidate = std::filesystem::path(folder.empty() ? "." : folder) / program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    ADD_FAILURE() << program << " is not on the search path";
    return program;
}

inline void write_text(const std::filesystem::path& file, const std::string& text) {
    ScratchFolder::write_file(file, text);
}

inline void generate_key(const std::filesystem::path& file) {
    run_tool("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", "hollowmere-test", "-f", file.string()});
}

// The client side: `bin()` holds an `ssh` that runs the real client against `port` on 127.0.0.1 with the
// given key and known hosts. Nothing need listen on the port.
class SshClient {
  public:
    SshClient(const std::filesystem::path& folder, int port, const std::filesystem::path& identity,
              const std::filesystem::path& known_hosts)
        : m_bin(folder / "bin") {
        std::filesystem::path config = folder / "ssh_config";
        write_text(config, "Host *\n"
                           "  Port " +
                               std::to_string(port) +
                               "\n"
                               "  IdentityFile " +
                               identity.string() +
                               "\n"
                               "  IdentitiesOnly yes\n"
                               "  UserKnownHostsFile " +
                               known_hosts.string() +
                               "\n"
                               "  GlobalKnownHostsFile /dev/null\n"
                               "  StrictHostKeyChecking yes\n"
                               "  LogLevel ERROR\n");
        std::filesystem::path wrapper = m_bin / "ssh";
        write_text(wrapper, "#!/bin/sh\nexec '" + find_on_path("ssh").string() + "' -F '" + config.string() +
                                "' \"$@\"\n");
        std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add);
    }

    const std::filesystem::path& bin() const { return m_bin; }

    // PATH with the wrapper first, for this process or a child.
    std::string path_variable() const {
        const char* path = std::getenv("PATH");
        return m_bin.string() + ":" + (path ? path : "");
    }

  private:
    std::filesystem::path m_bin;
};

// The warning the reachability probe gives for "{user}@{host}".
inline std::string unreachable_warning(const std::string& user, const std::string& host) {
    std::string target = user + "@" + host;
    return "Could not reach " + target + " over SSH. Make sure the server is on, " + host +
           " is still its real address, and your key is authorized (from a terminal: ssh-copy-id " + target +
           "). You can finish setup anyway and fix this later -- it won't stop the install, but the portal "
           "won't be "
           "reachable until it's resolved.";
}

// A client for an address where nothing listens.
inline SshClient unreachable_ssh_client(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    generate_key(folder / "client_key");
    write_text(folder / "known_hosts", "");
    return SshClient(folder, free_loopback_port(), folder / "client_key", folder / "known_hosts");
}

// sshd -D on 127.0.0.1, accepting the generated client key for the current user. A watchdog shell owns it
// and ends it when this process is gone, so a crashed test never leaves a server behind; stop() (also run
// by the destructor) ends it at once.
class LoopbackSshServer {
  public:
    explicit LoopbackSshServer(const std::filesystem::path& folder)
        : m_folder(folder), m_home(folder / "server-home"), m_port(free_loopback_port()),
          m_user(current_user_name()), m_client(start()) {}

    ~LoopbackSshServer() { stop(); }
    LoopbackSshServer(const LoopbackSshServer&) = delete;
    LoopbackSshServer& operator=(const LoopbackSshServer&) = delete;

    int port() const { return m_port; }
    const std::string& user() const { return m_user; }
    // HOME of every login session; the login script keeps its state below it.
    const std::filesystem::path& home() const { return m_home; }
    const SshClient& client() const { return m_client; }
    bool running() const { return m_pid > 0 && ::kill(m_pid, 0) == 0; }

    void stop() {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (::kill(m_pid, 0) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (::kill(m_pid, 0) == 0) {
            ::kill(m_pid, SIGKILL);
            ADD_FAILURE() << "sshd did not stop within 10 s";
        }
        m_pid = -1;
    }

  private:
    SshClient start() {
        namespace fs = std::filesystem;
        fs::create_directories(m_home);
        // The privilege separation folder sshd insists on; it may not exist in a container.
        std::error_code ignored;
        fs::create_directories("/run/sshd", ignored);

        generate_key(m_folder / "host_key");
        generate_key(m_folder / "client_key");
        fs::copy_file(m_folder / "client_key.pub", m_folder / "authorized_keys");
        std::string host_key = ScratchFolder::read_file(m_folder / "host_key.pub");
        host_key = host_key.substr(0, host_key.find(' ', host_key.find(' ') + 1));
        write_text(m_folder / "known_hosts", "[127.0.0.1]:" + std::to_string(m_port) + " " + host_key + "\n");

        fs::path config = m_folder / "sshd_config";
        write_text(config, "Port " + std::to_string(m_port) +
                               "\n"
                               "ListenAddress 127.0.0.1\n"
                               "HostKey " +
                               (m_folder / "host_key").string() +
                               "\n"
                               "PidFile " +
                               (m_folder / "sshd.pid").string() +
                               "\n"
                               "AuthorizedKeysFile " +
                               (m_folder / "authorized_keys").string() +
                               "\n"
                               "PasswordAuthentication no\n"
                               "KbdInteractiveAuthentication no\n"
                               "UsePAM no\n"
                               // The scratch folder lives below the world-writable temporary folder.
                               "StrictModes no\n"
                               "PermitRootLogin prohibit-password\n"
                               "SetEnv HOME=" +
                               m_home.string() + "\n");

        support::ProcessRequest watchdog;
        watchdog.program = "bash";
        watchdog.arguments = {
            "-c",
            "/usr/sbin/sshd -D -f \"$2\" -E \"$3\" & sshd=$!\n"
            "while kill -0 \"$1\" 2>/dev/null && kill -0 $sshd 2>/dev/null; do sleep 0.2; done\n"
            "kill $sshd 2>/dev/null; wait $sshd\n",
            "sshd-watchdog",
            std::to_string(::getpid()),
            config.string(),
            (m_folder / "sshd.log").string()};
        if (auto started = support::start_background_process(watchdog); !started)
            ADD_FAILURE() << "Could not start sshd: " << started.error();

        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            std::string pid = ScratchFolder::read_file(m_folder / "sshd.pid");
            if (!pid.empty() && accepts_connections(m_port)) {
                m_pid = std::stoi(pid);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (m_pid <= 0)
            ADD_FAILURE() << "sshd did not start: " << ScratchFolder::read_file(m_folder / "sshd.log");
        return SshClient(m_folder / "client", m_port, m_folder / "client_key", m_folder / "known_hosts");
    }

    std::filesystem::path m_folder;
    std::filesystem::path m_home;
    int m_port;
    std::string m_user;
    pid_t m_pid = -1;
    SshClient m_client;
};

} // namespace test
