// Whatever a Sink script prints: the reader takes exactly one JSON document or refuses with its message, and
// an accepted document survives being passed on to the page unchanged.
#include "fuzz_check.h"
#include "sink/sink_script.h"
#include "support/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto document = sink::read_sink_document(fuzz::as_text(data, size));
    if (!document) {
        fuzz::require(document.error() == "The Sink returned an invalid status update.", "the one message");
        return 0;
    }
    (void)sink::sink_folder(*document);
    std::string passed_on = support::to_json_text(*document);
    auto read_back = support::parse_json(passed_on);
    fuzz::require(read_back.has_value(), "what is passed on is JSON");
    fuzz::require(*read_back == *document, "what is passed on is the same document");
    return 0;
}
