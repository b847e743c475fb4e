// The guard's socket work on plain POSIX calls. The message is one JSON object, written by the new launch
// and read by the running copy with a short time limit, so a peer that never writes cannot hold it up.
#include "desktop/single_instance.h"

#include "support/descriptor.h"
#include "support/files.h"
#include "support/json.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace desktop {
namespace {

// Long enough for a local peer that wrote at once; short enough that the event loop never notices.
constexpr int read_time_limit_ms = 500;
constexpr size_t largest_message = 256 * 1024;

// The fallback folder in the shared temporary folder. Another account may have made it first, or put a link
// or a file in its place, so what is there is only used when it is a real folder (lstat: a link is not
// followed) of this user that nobody else can enter.
support::Result<std::filesystem::path> private_fallback_folder(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return support::system_failure(errno);
    struct stat metadata;
    if (::lstat(folder.c_str(), &metadata) != 0)
        return support::system_failure(errno);
    if (!S_ISDIR(metadata.st_mode))
        return support::fail("The socket's folder is not a folder.");
    if (metadata.st_uid != ::getuid())
        return support::fail("The socket's folder belongs to another user.");
    if ((metadata.st_mode & 077) != 0)
        return support::fail("The socket's folder is open to other users.");
    return folder;
}

std::filesystem::path temporary_folder() {
    const char* variable = std::getenv("TMPDIR");
    if (variable && std::filesystem::path(variable).is_absolute())
        return variable;
    return "/tmp";
}

support::Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.empty() || text.size() >= sizeof address.sun_path)
        return support::fail("The socket path is too long.");
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

bool peer_is_this_user(int descriptor) {
#ifdef SO_PEERCRED
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    return credentials.uid == ::getuid();
#else
    uid_t user = 0;
    gid_t group = 0;
    if (::getpeereid(descriptor, &user, &group) != 0)
        return false;
    return user == ::getuid();
#endif
}

support::Result<support::Descriptor> new_socket() {
    support::Descriptor descriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!descriptor.valid())
        return support::system_failure(errno);
    return descriptor;
}

support::Status write_all(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::send(descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return support::system_failure(errno);
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return {};
}

std::string read_message(int descriptor) {
    std::string message;
    char buffer[4096];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(read_time_limit_ms);
    while (message.size() < largest_message) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd waiting{descriptor, POLLIN, 0};
        int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        ssize_t count = ::recv(descriptor, buffer, sizeof buffer, 0);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        message.append(buffer, static_cast<size_t>(count));
    }
    return message;
}

std::string encode(const Handover& handover) {
    support::Json message = {{"arguments", handover.arguments}, {"workingFolder", handover.working_folder}};
    if (std::string token = usable_activation_token(handover.activation_token); !token.empty())
        message["activationToken"] = token;
    return support::to_json_text(message);
}

std::optional<Handover> decode(std::string_view text) {
    auto message = support::parse_json(text);
    if (!message || !message->is_object())
        return std::nullopt;
    auto arguments = message->find("arguments");
    auto folder = message->find("workingFolder");
    if (arguments == message->end() || !arguments->is_array() || folder == message->end() ||
        !folder->is_string())
        return std::nullopt;
    Handover handover;
    for (const auto& argument : *arguments) {
        if (!argument.is_string())
            return std::nullopt;
        handover.arguments.push_back(argument.get<std::string>());
    }
    handover.working_folder = folder->get<std::string>();
    // Older launches send no token; a token is only ever text.
    if (auto token = message->find("activationToken"); token != message->end()) {
        if (!token->is_string())
            return std::nullopt;
        handover.activation_token = usable_activation_token(token->get<std::string>());
    }
    return handover;
}

// A connection to the copy that listens at `address`, or nullopt when none does: the socket was never
// made, or the copy that made it has gone.
support::Result<std::optional<support::Descriptor>> connect_to_running_copy(const sockaddr_un& address) {
    support::Descriptor client = TRY(new_socket());
    if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return std::optional(std::move(client));
    if (errno == ECONNREFUSED || errno == ENOENT)
        return std::optional<support::Descriptor>();
    return support::system_failure(errno);
}

// Only a running copy of this user's own may have our launch.
support::Status hand_over_launch(const support::Descriptor& running_copy, const Handover& ours,
                                 SingleInstanceGuard::HandOver hand_over) {
    if (!peer_is_this_user(running_copy.get()))
        return support::fail("The socket belongs to another user.");
    if (hand_over == SingleInstanceGuard::HandOver::No)
        return support::fail("A running copy was left alone.");
    return write_all(running_copy.get(), encode(ours));
}

// Nobody listens, so whatever is left at the path is stale. Only a socket is removed; any other file there
// is not ours to delete, and binding then fails and leaves us unguarded.
void remove_stale_socket(const std::filesystem::path& path) {
    struct stat metadata;
    if (::lstat(path.c_str(), &metadata) == 0 && S_ISSOCK(metadata.st_mode))
        ::unlink(path.c_str());
}

// The listening socket is non-blocking, so that taking a launch never holds up the event loop that
// watches it.
support::Result<support::Descriptor> listen_at(const sockaddr_un& address) {
    support::Descriptor listener = TRY(new_socket());
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 8) != 0)
        return support::system_failure(errno);
    ::fcntl(listener.get(), F_SETFL, ::fcntl(listener.get(), F_GETFL) | O_NONBLOCK);
    return listener;
}

// The inode of what is at `path`, or 0 when nothing can be found there.
unsigned long inode_at(const std::filesystem::path& path) {
    struct stat metadata;
    if (::lstat(path.c_str(), &metadata) != 0)
        return 0;
    return metadata.st_ino;
}

} // namespace

std::string usable_activation_token(std::string_view text) {
    if (text.empty() || text.size() > longest_activation_token)
        return {};
    for (char character : text) {
        if (character < 0x20 || character > 0x7e)
            return {};
    }
    return std::string(text);
}

std::string activation_token_from_environment() {
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        const char* value = std::getenv(name);
        if (std::string token = usable_activation_token(value ? value : ""); !token.empty())
            return token;
    }
    return {};
}

support::Result<std::filesystem::path> single_instance_socket_path() {
    std::string name(bundle_identifier);
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && support::is_private_folder(runtime))
        return std::filesystem::path(runtime) / (name + "_si.sock");
    auto folder =
        TRY(private_fallback_folder(temporary_folder() / (name + "-" + std::to_string(::getuid()))));
    return folder / (name + "_si.sock");
}

SingleInstanceGuard::SingleInstanceGuard(State state, support::Descriptor descriptor,
                                         std::filesystem::path path, std::string failure)
    : m_state(state), m_descriptor(std::move(descriptor)), m_path(std::move(path)),
      m_failure(std::move(failure)) {}

SingleInstanceGuard::SingleInstanceGuard(SingleInstanceGuard&& other) noexcept
    : m_state(other.m_state), m_descriptor(std::move(other.m_descriptor)), m_path(std::move(other.m_path)),
      m_failure(std::move(other.m_failure)), m_inode(other.m_inode) {
    other.m_state = State::Unguarded;
}

SingleInstanceGuard::~SingleInstanceGuard() {
    if (!m_descriptor.valid())
        return;
    m_descriptor.reset();
    struct stat metadata;
    if (::lstat(m_path.c_str(), &metadata) == 0 && metadata.st_ino == m_inode)
        ::unlink(m_path.c_str());
}

SingleInstanceGuard
SingleInstanceGuard::start(const support::Result<std::filesystem::path>& socket_path_result,
                           const Handover& ours, HandOver hand_over) {
    if (!socket_path_result)
        return SingleInstanceGuard(State::Unguarded, {}, {}, socket_path_result.error());
    const std::filesystem::path& socket_path = *socket_path_result;
    auto guard = hand_over_or_listen(socket_path, ours, hand_over);
    if (!guard)
        return SingleInstanceGuard(State::Unguarded, {}, socket_path, guard.error());
    return *std::move(guard);
}

support::Result<SingleInstanceGuard>
SingleInstanceGuard::hand_over_or_listen(const std::filesystem::path& socket_path, const Handover& ours,
                                         HandOver hand_over) {
    sockaddr_un address = TRY(socket_address(socket_path));
    std::optional<support::Descriptor> running_copy = TRY(connect_to_running_copy(address));
    if (running_copy) {
        TRY_STATUS(hand_over_launch(*running_copy, ours, hand_over));
        return SingleInstanceGuard(State::HandedOver, {}, socket_path, {});
    }
    remove_stale_socket(socket_path);
    support::Descriptor listener = TRY(listen_at(address));
    SingleInstanceGuard guard(State::Listening, std::move(listener), socket_path, {});
    guard.m_inode = inode_at(socket_path);
    return guard;
}

std::optional<Handover> SingleInstanceGuard::accept_launch() {
    if (!m_descriptor.valid())
        return std::nullopt;
    support::Descriptor peer(::accept4(m_descriptor.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer.valid() || !peer_is_this_user(peer.get()))
        return std::nullopt;
    return decode(read_message(peer.get()));
}

} // namespace desktop
