// Finds the resource folder from the executable's own location, never from the working folder.
#include "desktop/resource_folder.h"

#include "desktop/identity.h"
#include "support/files.h"

namespace desktop {

std::filesystem::path resource_folder(const char* argv0) {
    std::error_code error;
    std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || executable.empty())
        executable = std::filesystem::absolute(argv0 ? argv0 : "", error);
    std::filesystem::path folder = executable.parent_path();
    std::filesystem::path installed = folder.parent_path() / "share" / identity::data_folder;
    if (support::is_folder(installed))
        return installed;
    return folder / "resources";
}

} // namespace desktop
