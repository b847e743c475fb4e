// What makes a folder a Hollowmere installation, and the check every command runs on a folder the page
// sends before it touches anything inside.
#include "settings/home.h"
#include "settings/installations.h"
#include "settings/toolkit.h"
#include "support/files.h"
#include "support/text.h"

namespace settings {

bool is_instance(const std::filesystem::path& folder) {
    return support::is_regular_file(toolkit::command_line_tool(folder)) &&
           support::is_folder(toolkit::scripts_folder(folder));
}

bool is_ready_instance(const std::filesystem::path& folder) {
    return is_instance(folder) && support::is_regular_file(toolkit::database(folder));
}

support::Result<std::filesystem::path> resolve_path_value(std::string_view value, std::string_view label) {
    // Read from the checked result itself: a copy taken out of TRY's statement expression makes GCC's
    // optimiser believe the text may be uninitialised.
    auto checked = support::safe_value(value, label);
    if (!checked)
        return std::move(checked).take_error();
    const std::string& text = *checked;
    // Only "~/" is expanded, as a shell would for the current user; "~name" and variables stay literal,
    // because nothing here runs a shell that could expand them the same way.
    if (text.size() > 1 && text.starts_with("~/")) {
        std::filesystem::path home = TRY(home_dir());
        // Joined as text: the path operator would let "~//x" replace the home folder with "/x".
        return std::filesystem::path(home.native() + text.substr(1));
    }
    return std::filesystem::path(text);
}

support::Result<std::filesystem::path> installed_instance(std::string_view folder_value) {
    std::filesystem::path folder = TRY(resolve_path_value(folder_value, "Installation folder"));
    auto canonical = support::canonical_path(folder);
    if (!canonical)
        return support::fail("Could not find this Hollowmere installation.");
    if (!is_ready_instance(*canonical))
        return support::fail("This Hollowmere installation is not ready yet.");
    return *canonical;
}

} // namespace settings
