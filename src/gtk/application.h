// The application's run operation: start-up in its fixed order, then the GTK main loop until the last window
// closes.
#pragma once

namespace gtk {

// Answers the process's exit status. A second launch hands over to the running copy and answers 0.
int run_application(int argc, char** argv);

} // namespace gtk
