// The engine checks spelling through Enchant, whose Hunspell dictionaries are the *.dic files of the
// user's Enchant folder and of the system's Hunspell folder; a dictionary is known by its file's name.
#include "gtk/portal/spelling.h"

#include "desktop/portal/spelling_languages.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace gtk {
namespace {

std::vector<std::string> installed_dictionaries() {
    std::vector<std::filesystem::path> folders{
        std::filesystem::path(g_get_user_config_dir()) / "enchant" / "hunspell", "/usr/share/hunspell"};
    std::vector<std::string> names;
    for (const auto& folder : folders) {
        std::error_code error;
        for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
             entry.increment(error)) {
            if (entry->path().extension() == ".dic")
                names.push_back(entry->path().stem().string());
        }
    }
    return names;
}

std::string_view variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

void apply_spelling_languages(WebKitWebContext* context) {
    auto languages = desktop::portal::spelling_languages(
        {variable("LANGUAGE"), variable("LC_ALL"), variable("LC_MESSAGES"), variable("LANG")},
        installed_dictionaries());
    if (languages.empty())
        return;
    std::vector<const gchar*> list;
    for (const auto& language : languages)
        list.push_back(language.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_spell_checking_languages(context, list.data());
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
}

} // namespace gtk
