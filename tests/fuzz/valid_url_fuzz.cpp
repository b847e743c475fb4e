// Typed addresses: the parser never crashes, and an address it accepts is a fixed point, so serialising it,
// parsing that and serialising again gives the same text (what the settings file stores reads back as is).
#include "fuzz_check.h"
#include "settings/desktop_settings.h"
#include "support/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text = fuzz::as_text(data, size);
    if (auto parsed = support::url::parse_url(text)) {
        auto again = support::url::parse_url(parsed->href);
        fuzz::require(again.has_value(), "a serialised address parses");
        fuzz::require(again->href == parsed->href, "serialising is stable");
        fuzz::require(again->scheme == parsed->scheme && again->host == parsed->host, "parts are stable");
    }
    if (auto address = settings::valid_url(text)) {
        auto again = settings::valid_url(*address);
        fuzz::require(again.has_value(), "a saved address is valid");
        fuzz::require(*again == *address, "a saved address reads back unchanged");
        fuzz::require(address->starts_with("http://") || address->starts_with("https://"), "http or https");
    }
    return 0;
}
