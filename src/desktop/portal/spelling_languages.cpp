// Dictionaries are named like locales ("en_US", "de_DE", sometimes only "fr"), so a locale's language finds
// its dictionary by name.
#include "desktop/portal/spelling_languages.h"

#include <algorithm>

namespace desktop::portal {
namespace {

// The "C." prefix matters for a raw value such as "C.UTF-8"; once language_tag has cut it, the
// same locale is plain "C".
bool is_c_locale(std::string_view name) {
    return name == "C" || name == "POSIX" || name.starts_with("C.");
}

// "en_US.UTF-8@euro" → "en_US".
std::string_view language_tag(std::string_view name) {
    return name.substr(0, name.find_first_of(".@"));
}

// The views returned point into the strings behind `locale`, so those must outlive the result.
std::vector<std::string_view> preferences(const LocaleVariables& locale) {
    // The first non-empty variable decides alone: LC_ALL "C" with LANG "de_DE" yields no
    // languages, even when LANGUAGE is set.
    std::string_view effective = !locale.lc_all.empty()        ? locale.lc_all
                                 : !locale.lc_messages.empty() ? locale.lc_messages
                                                               : locale.lang;
    if (effective.empty() || is_c_locale(effective))
        return {};
    if (locale.language.empty())
        return {language_tag(effective)};
    std::vector<std::string_view> listed;
    std::string_view rest = locale.language;
    while (!rest.empty()) {
        auto colon = rest.find(':');
        // An empty piece, as in "de::en", is listed as an empty tag, which spelling_languages
        // skips.
        listed.push_back(language_tag(rest.substr(0, colon)));
        // npos + 1 wraps to 0, so without the check the last piece would be read forever.
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
    return listed;
}

} // namespace

std::vector<std::string> spelling_languages(const LocaleVariables& locale,
                                            std::vector<std::string> installed) {
    // The binary search in `has` needs this order, and it makes the first prefix match below the
    // alphabetically lowest.
    std::sort(installed.begin(), installed.end());
    auto has = [&](std::string_view name) {
        return std::binary_search(installed.begin(), installed.end(), name);
    };
    std::vector<std::string> chosen;
    auto choose = [&](std::string_view name) {
        // "de_AT:de" with only "de" installed arrives here twice; the first position is kept.
        if (std::find(chosen.begin(), chosen.end(), name) == chosen.end())
            chosen.emplace_back(name);
    };
    for (std::string_view tag : preferences(locale)) {
        if (tag.empty() || is_c_locale(tag))
            continue;
        // Without an underscore this is the whole tag, which is how a bare language is recognised
        // below.
        std::string_view language = tag.substr(0, tag.find('_'));
        if (has(tag)) {
            choose(tag);
        } else if (has(language)) {
            choose(language);
        } else if (language == tag) {
            // With de_DE and en_US installed, "de_AT:de:en" finds nothing for de_AT, then de_DE
            // for "de" and en_US for "en".
            std::string prefix = std::string(language) + "_";
            auto found = std::find_if(installed.begin(), installed.end(),
                                      [&](const std::string& name) { return name.starts_with(prefix); });
            if (found != installed.end())
                choose(*found);
        }
    }
    return chosen;
}

} // namespace desktop::portal
