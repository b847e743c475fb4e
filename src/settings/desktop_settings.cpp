// Reads and writes the desktop settings file. Nothing is cached: every read looks at the variable and the
// file afresh, so an address saved by setup is seen at once.
#include "settings/desktop_settings.h"

#include "settings/home.h"
#include "support/files.h"
#include "support/text.h"
#include "support/url.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace settings {

// Settles which portal address applies: HOLLOWMERE_SITE_URL first, then the user's desktop.env. An
// address from the variable, the file or the user passes through valid_url, which returns the
// parser's href, so callers hold the normalised form and not the text they gave. Saving and
// forgetting touch only the file, so a valid variable still wins in target_url afterwards.
support::Result<std::string> valid_url(std::string_view text) {
    auto parsed = support::url::parse_url(support::trim(text));
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https"))
        return support::fail(std::string(invalid_address_message));
    return std::move(parsed->href);
}

std::optional<std::string> url_from_file(const std::filesystem::path& file) {
    auto content = support::read_file(file, support::text_file_size_limit);
    if (!content || !support::is_valid_utf8(*content))
        return std::nullopt;
    for (const std::string& value : support::values_for_key(*content, "SITE_URL")) {
        if (auto address = valid_url(value))
            return *address;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> desktop_config_path() {
    std::filesystem::path folder;
#ifdef __APPLE__
    auto home = home_dir();
    if (!home)
        return std::nullopt;
    folder = *home / "Library" / "Application Support";
#else
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // An empty or relative value counts as unset: "/data/cfg" gives
    // /data/cfg/hollowmere/desktop.env, while "cfg" falls back to .config in the home folder.
    if (xdg && std::filesystem::path(xdg).is_absolute()) {
        folder = xdg;
    } else {
        auto home = home_dir();
        if (!home)
            return std::nullopt;
        folder = *home / ".config";
    }
#endif
    return folder / "hollowmere" / "desktop.env";
}

support::Status save_desktop_url(std::string_view normalised_address) {
    auto path = desktop_config_path();
    if (!path)
        return support::fail("Could not find this user's configuration folder.");
    if (!path->has_parent_path())
        return support::fail("Could not create the configuration folder.");
    if (auto created = support::create_folders(path->parent_path()); !created)
        return support::fail("Could not save the address: " + created.error());
    // The text is written unchecked, so it must already be one line, as valid_url's result is when
    // save_target_url calls.
    std::string content = "SITE_URL=" + std::string(normalised_address) + "\n";
    // Which portal a person uses is theirs alone, like every settings file of the application.
    if (auto written = support::write_file(*path, content, support::FileAccess::Private); !written)
        return support::fail("Could not save the address: " + written.error());
    return {};
}

std::optional<std::string> target_url() {
    // A variable that is not UTF-8 or not a valid address is no error; the lookup moves on to the
    // file.
    if (const char* variable = std::getenv("HOLLOWMERE_SITE_URL");
        variable && support::is_valid_utf8(variable)) {
        if (auto address = valid_url(variable))
            return *address;
    }
    auto path = desktop_config_path();
    if (!path)
        return std::nullopt;
    return url_from_file(*path);
}

support::Result<std::string> save_target_url(std::string_view url) {
    // Validation comes before the write, so a rejected address leaves the saved one untouched.
    std::string address = TRY(valid_url(url));
    TRY_STATUS(save_desktop_url(address));
    return address;
}

support::Status forget_instance() {
    auto path = desktop_config_path();
    if (!path)
        return support::fail("Could not find this user's configuration folder.");
    struct stat metadata;
    // lstat sees a symbolic link itself, so even a dangling one is found, and unlink then removes
    // the link and not its target. With no file there, forgetting succeeds, so it can be repeated.
    if (::lstat(path->c_str(), &metadata) != 0)
        return {};
    if (::unlink(path->c_str()) != 0)
        return support::fail("Could not forget this installation: " + support::system_error_text(errno));
    return {};
}

} // namespace settings
