// Settings texts as another program may leave them: every KEY=value reader gives values without a line
// break, and a saved address found among them is a valid one.
#include "fuzz_check.h"
#include "settings/desktop_settings.h"
#include "support/text.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text = fuzz::as_text(data, size);
    // The first line names one more key, so keys of every shape are tried, not only the ones in use.
    std::string_view own_key = text.substr(0, std::min(text.find('\n'), size_t(64)));
    for (std::string_view key : {std::string_view("SITE_URL"), std::string_view("LOCAL_MODE"), own_key}) {
        for (const std::string& value : support::values_for_key(text, key)) {
            fuzz::require(value.find('\n') == std::string::npos, "a value stays on its line");
            fuzz::require(value.size() <= text.size(), "a value is part of the text");
            if (auto address = settings::valid_url(value))
                fuzz::require(settings::valid_url(*address).has_value(), "a saved address stays valid");
        }
    }
    return 0;
}
