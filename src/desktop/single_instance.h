// The single-instance guard: a local stream socket named after the bundle identifier. A second launch hands
// its arguments to the running copy and ends; the running copy brings its main window forward.
//
// The socket lives in the user's private runtime folder when there is one. Only as a fallback does it go to
// the temporary folder, which every account shares: into a folder of our own there, named with the user id,
// made 0700 and checked before use, so another account cannot take the socket's name first. Both ends also
// check that the other side belongs to the same user, so nobody else can make the running copy act on its
// behalf.
#pragma once

#include "desktop/identity.h"
#include "support/descriptor.h"
#include "support/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop {

inline constexpr std::string_view bundle_identifier = identity::application_id;

// $XDG_RUNTIME_DIR/org.hollowmere.Desktop_si.sock when that folder is absolute, ours and closed to others
// (mode 0700); else {temporary folder}/org.hollowmere.Desktop-{uid}/org.hollowmere.Desktop_si.sock, after
// creating that folder with mode 0700 when it is missing. The failure, when that folder cannot be made or is
// not a folder that only this user can enter, says why (for a developer's eyes).
support::Result<std::filesystem::path> single_instance_socket_path();

// What a second launch tells the running copy. The arguments and the working folder are ignored; the
// activation token, when the launcher gave one, lets the running copy bring its window forward as the answer
// to the person's own click, which the window system then does not refuse as stealing the focus.
struct Handover {
    std::vector<std::string> arguments;
    std::string working_folder;
    // "" when there is none.
    std::string activation_token;
};

// The longest activation token taken. Launchers make short ones (a Wayland token, an X11 startup id with
// its _TIME); anything longer is not one.
inline constexpr size_t longest_activation_token = 512;

// `text` when it can be an activation token: 1 to longest_activation_token printable ASCII characters.
// Anything else, a token that came from another process as untrusted text, is "" (none).
std::string usable_activation_token(std::string_view text);

// The token the launcher gave this process: XDG_ACTIVATION_TOKEN (Wayland), else DESKTOP_STARTUP_ID (X11,
// and Wayland launchers of older GLib); "" when neither holds a usable one.
std::string activation_token_from_environment();

class SingleInstanceGuard {
  public:
    enum class State {
        // A running copy took the handover: this process should end with status 0.
        HandedOver,
        // No copy was running: this process now listens for later launches.
        Listening,
        // Neither worked (an unusable folder, a socket of another user): launch without the guard.
        Unguarded,
    };
    enum class HandOver { Yes, No };

    // Reaches a running copy and hands over `ours`, or, when none answers, removes a stale socket and
    // listens. With HandOver::No a running copy is left alone and this process stays unguarded. Without a
    // socket path (no private place for it) the launch is unguarded, with that failure as the reason.
    static SingleInstanceGuard start(const support::Result<std::filesystem::path>& socket_path,
                                     const Handover& ours, HandOver hand_over = HandOver::Yes);

    SingleInstanceGuard(SingleInstanceGuard&& other) noexcept;
    SingleInstanceGuard& operator=(SingleInstanceGuard&&) = delete;
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    // Stops listening and removes the socket, unless another process has put its own in its place.
    ~SingleInstanceGuard();

    State state() const { return m_state; }
    // Why the guard is not in force, for a developer's eyes.
    const std::string& failure() const { return m_failure; }
    // The listening socket, to watch for readability; -1 unless listening.
    int descriptor() const { return m_descriptor.get(); }

    // Takes one waiting connection. Only a well-formed handover from a peer of this user is a launch; nothing
    // waiting, another user's peer, or a connection that says nothing (a copy that only looked whether we
    // run) answers nullopt. An activation token that is not usable is dropped: the launch still counts.
    std::optional<Handover> accept_launch();

  private:
    SingleInstanceGuard(State state, support::Descriptor descriptor, std::filesystem::path path,
                        std::string failure);

    // Hands `ours` over to a copy listening at `socket_path`, or listens there when none does. The failure is
    // why the launch is unguarded.
    static support::Result<SingleInstanceGuard> hand_over_or_listen(const std::filesystem::path& socket_path,
                                                                    const Handover& ours, HandOver hand_over);

    State m_state;
    support::Descriptor m_descriptor;
    std::filesystem::path m_path;
    std::string m_failure;
    // The inode of the socket this process bound, so that it never removes another process's socket.
    unsigned long m_inode = 0;
};

} // namespace desktop
