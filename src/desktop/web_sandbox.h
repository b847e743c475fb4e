// Whether web content can run in WebKit's sandbox on this computer. WebKit starts each web process inside
// bubblewrap (bwrap) and filters its D-Bus through xdg-dbus-proxy, itself started inside bwrap; where either
// cannot start (not installed, user namespaces switched off, a container that forbids mounting /proc), WebKit
// aborts the whole application rather than showing the page unsandboxed. So start-up tries a sandbox of the
// same kind once, before any web view exists, and leaves the sandbox off when the trial fails.
#pragma once

#include "support/process.h"
#include "support/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace desktop {

// WebKit's own switch: set to anything but "0" (the empty text included), WebKit starts web processes
// without its sandbox.
inline constexpr std::string_view webkit_sandbox_switch = "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS";

// What start-up found out.
struct SandboxTrial {
    // WebKit's switch is set; nothing was run, since WebKit will not sandbox anything anyway.
    bool switched_off = false;
    // How the trial run went: the program could not be started, or it ran and ended like this.
    support::Result<support::ProcessOutcome> run = support::ProcessOutcome{};
};

// Reads WebKit's switch and, unless it is set, runs the trial to its end: bwrap, found on the search path,
// with the namespaces WebKit gives a web process, starting xdg-dbus-proxy inside. Cheap: one short process,
// no window and no display.
SandboxTrial try_web_sandbox();

// The same answer, run at most once per boot: a trial that passed leaves a note of what its success rests on
// (this boot, the bwrap and xdg-dbus-proxy found on the search path and which files they are, the system's
// switches for user namespaces), and while all of that stays the same the note stands for the trial, which
// would otherwise fork this large process on every start. A failure leaves no note, so it is tried again.
// The note is kept only in a private folder, so no other account can forge it; without one (nullopt), every
// start runs the trial.
SandboxTrial try_web_sandbox_once_per_boot(const std::optional<std::filesystem::path>& note);

// Where the note is kept: in the session's runtime folder (XDG_RUNTIME_DIR, emptied at every boot) when it
// is this user's alone; otherwise nowhere.
std::optional<std::filesystem::path> sandbox_trial_note();

// Nothing when the sandbox can be used; otherwise why not, as the phrase that ends unsandboxed_notice.
std::optional<std::string> sandbox_obstacle(const SandboxTrial& trial);

// The one line start-up writes to standard error when web content runs without the sandbox.
std::string unsandboxed_notice(std::string_view reason);

} // namespace desktop
