// Where the application's shipped resources live (the demo archive among them).
#pragma once

#include <filesystem>

namespace desktop {

// The installed data folder, <prefix>/share/hollowmere-desktop beside the executable's bin folder, when it
// exists; otherwise the folder `resources` next to the executable, as laid out in the build tree.
std::filesystem::path resource_folder(const char* argv0);

} // namespace desktop
