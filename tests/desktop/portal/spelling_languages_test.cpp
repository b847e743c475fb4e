// The languages spelling is checked in, from the locale and the installed dictionaries.
#include "desktop/portal/spelling_languages.h"

#include <gtest/gtest.h>

namespace {

using desktop::portal::LocaleVariables;
using Languages = std::vector<std::string>;

// Passes locale variables and a list of installed dictionaries to one function and compares the
// dictionary names it returns, in order of preference. The four locale fields are LANGUAGE,
// LC_ALL, LC_MESSAGES and LANG.
TEST(SpellingLanguages, TheLocalesLanguagesThatHaveADictionary) {
    const Languages installed{"de_DE", "de_AT", "en_US", "fr", "pt_BR"};
    struct Case {
        const char* what;
        LocaleVariables locale;
        Languages languages;
    };
    // The encoding and modifier are cut off first. fr_FR may fall back to plain "fr", but en_GB
    // does not borrow en_US. A bare "de" takes de_AT although de_DE is listed first, so the choice
    // does not follow the list's order. LANGUAGE counts only if the locale chosen by the other
    // three is not C or POSIX.
    const Case cases[] = {
        {"LANG with an encoding", {"", "", "", "en_US.UTF-8"}, {"en_US"}},
        {"LC_MESSAGES before LANG", {"", "", "de_DE.UTF-8", "en_US.UTF-8"}, {"de_DE"}},
        {"LC_ALL before both", {"", "fr_FR.UTF-8", "de_DE.UTF-8", "en_US.UTF-8"}, {"fr"}},
        {"a modifier", {"", "", "", "de_DE.UTF-8@euro"}, {"de_DE"}},
        {"LANGUAGE lists several", {"de_AT:en_US:fr", "", "", "de_AT.UTF-8"}, {"de_AT", "en_US", "fr"}},
        {"a bare language takes a country's", {"de:en", "", "", "de_DE.UTF-8"}, {"de_AT", "en_US"}},
        {"the same dictionary once", {"en_US:en:en_US", "", "", "en_US.UTF-8"}, {"en_US"}},
        {"LANGUAGE in a C locale is ignored", {"de_DE", "", "", "C.UTF-8"}, {}},
        {"C", {"", "C", "", "en_US.UTF-8"}, {}},
        {"POSIX", {"", "", "", "POSIX"}, {}},
        {"nothing set", {"", "", "", ""}, {}},
        {"a country without its dictionary", {"", "", "", "en_GB.UTF-8"}, {}},
        {"only some have one", {"nl:pt_BR", "", "", "nl_NL.UTF-8"}, {"pt_BR"}},
        {"empty entries", {"::en_US:", "", "", "en_US.UTF-8"}, {"en_US"}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(desktop::portal::spelling_languages(row.locale, installed), row.languages);
    }
    EXPECT_EQ(desktop::portal::spelling_languages({"", "", "", "en_US.UTF-8"}, {}), Languages{});
}

} // namespace
