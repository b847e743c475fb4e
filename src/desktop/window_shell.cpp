// The single-instance callback: brings the main window forward through whichever window shell runs.
#include "desktop/window_shell.h"

namespace desktop {

void bring_main_window_forward(WindowShell& windows) {
    constexpr auto label = main_window_label;
    if (!windows.has_window(label))
        return;
    // Each step is worth trying even when the one before failed: a window that would not restore may still
    // take the focus.
    (void)windows.restore(label);
    (void)windows.show(label);
    (void)windows.focus(label);
}

} // namespace desktop
