// The instance pointer, ~/.config/hollowmere/home: how a finished setup tells later discoveries where the
// installation lives. It sits under .config on every system, apart from the desktop settings file.
#include "settings/home.h"
#include "settings/installations.h"
#include "support/files.h"
#include "support/text.h"

namespace settings {

std::filesystem::path instance_pointer_path(const std::filesystem::path& home) {
    return home / ".config" / "hollowmere" / "home";
}

std::optional<std::filesystem::path> read_instance_pointer(const std::filesystem::path& home) {
    auto content = support::read_file(instance_pointer_path(home), support::text_file_size_limit);
    if (!content || !support::is_valid_utf8(*content))
        return std::nullopt;
    // Hand-edited pointers often end with a line feed; the path itself never starts or ends with blanks.
    std::string_view path = support::trim(*content);
    if (path.empty())
        return std::nullopt;
    return std::filesystem::path(path);
}

support::Status write_instance_pointer(const std::filesystem::path& folder) {
    std::filesystem::path home = TRY(home_dir());
    std::filesystem::path pointer = instance_pointer_path(home);
    if (!pointer.has_parent_path())
        return support::fail("Could not create the Hollowmere configuration folder.");
    if (auto created = support::create_folders(pointer.parent_path()); !created)
        return support::fail("Could not save this installation: " + created.error());
    // The path's own bytes, no line feed: the reader trims, and the path must come back exactly.
    if (auto written = support::write_file(pointer, folder.native(), support::FileAccess::Private); !written)
        return support::fail("Could not save this installation: " + written.error());
    return {};
}

} // namespace settings
