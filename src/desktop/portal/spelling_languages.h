// The languages the portal window checks spelling in: the desktop's own, as its locale names them, among
// those whose dictionaries are installed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace desktop::portal {

// The locale variables as the process found them; unset ones are empty.
struct LocaleVariables {
    std::string_view language;    // LANGUAGE: a list of preferences, "de_AT:de:en"
    std::string_view lc_all;      // LC_ALL
    std::string_view lc_messages; // LC_MESSAGES
    std::string_view lang;        // LANG
};

// The locale's languages in order of preference ("en_US.UTF-8" reads as "en_US"), each taken as the
// installed dictionary of that name, else of its language alone ("en" for "en_US"); a bare language ("de")
// takes the first installed dictionary of a country for it ("de_AT" before "de_DE"). LANGUAGE counts only
// when the locale is set and is not C or POSIX, as for the desktop's own messages. Nothing installed for
// them, or no locale at all, answers none.
std::vector<std::string> spelling_languages(const LocaleVariables& locale,
                                            std::vector<std::string> installed);

} // namespace desktop::portal
