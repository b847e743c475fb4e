// What the core asks of the window system: the few operations on the labelled windows that a command or the
// single-instance callback needs. A backend (gtk/) implements it; nothing here knows a toolkit.
#pragma once

#include "support/result.h"

#include <string>
#include <string_view>
#include <vector>

namespace desktop {

// The two labels a window can bear; at most one window bears each.
inline constexpr std::string_view main_window_label = "main";
inline constexpr std::string_view portal_window_label = "portal";

// Every operation may be called from any thread: the backend carries it out on its event loop and waits for
// the outcome. Failures carry the window system's own text, which callers put into their own sentence.
class WindowShell {
  public:
    virtual ~WindowShell() = default;

    virtual bool has_window(std::string_view label) = 0;
    // Opens the portal window on `address`, in front. Fails when a window already bears the label.
    virtual support::Status create_portal_window(std::string_view address) = 0;
    // Loads `address`, also when the window shows it already.
    virtual support::Status navigate(std::string_view label, std::string_view address) = 0;
    // Restores a minimised window.
    virtual support::Status restore(std::string_view label) = 0;
    virtual support::Status show(std::string_view label) = 0;
    // Gives the window the keyboard focus, bringing it to the front.
    virtual support::Status focus(std::string_view label) = 0;
    // Offers to sign the person out of the portal at `address` (its cookies and other stored data), when
    // anything of it is stored, and waits for the answer. True once signed out. Without windows there is no
    // one to ask, and nothing is removed.
    virtual support::Result<bool> offer_sign_out(std::string_view address) {
        (void)address;
        return false;
    }
    // Asks the person, over the main window, for files to add; answers their paths, none when they cancel.
    // Waits as long as the person takes, so it is never called on the window system's own thread.
    virtual support::Result<std::vector<std::string>> choose_files(std::string_view title) = 0;
    // Asks the person, over the main window, for one folder (a drive to import from); answers its path, or
    // "" when they cancel. Waits as long as the person takes, like choose_files.
    virtual support::Result<std::string> choose_folder(std::string_view title) {
        (void)title;
        return support::fail("There is no window to choose a folder in");
    }
    // Ejects the volume mounted at `folder` (unmounts it where it cannot be ejected), with the desktop's own
    // questions and messages for a volume still in use, and waits for the outcome. The failure is the
    // desktop's own text.
    virtual support::Status eject_volume(std::string_view folder) {
        (void)folder;
        return support::fail("There is no desktop to eject it");
    }
};

// Restores, shows and focuses the main window when it still exists; each failure is ignored so that the
// next step is still tried. Runs whenever the application is launched a second time.
void bring_main_window_forward(WindowShell& windows);

} // namespace desktop
