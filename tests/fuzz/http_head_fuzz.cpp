// Any bytes a client may send before the server answers, in pieces of any size: the head collector never
// crashes, sees a head exactly where the first blank line ends it, and the judge hands on only a request line
// of three pieces taken from that line, or one of its two refusals.
#include "fuzz_check.h"
#include "servers/request_head.h"

#include <string>

namespace {

// More than the collector ever keeps (16384 bytes plus one piece), so the limit itself is exercised.
constexpr size_t largest_input = 24 * 1024;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > largest_input)
        return -1;
    // The first byte chooses the size of the pieces the rest arrives in, as a network splits it.
    size_t piece = size_t(data[0]) % 64 + 1;
    std::string input(fuzz::as_text(data + 1, size - 1));

    servers::HeadCollector collector;
    auto state = servers::HeadCollector::State::Incomplete;
    size_t fed = 0;
    while (fed < input.size() && state == servers::HeadCollector::State::Incomplete) {
        size_t next = std::min(piece, input.size() - fed);
        state = collector.add(std::string_view(input).substr(fed, next));
        fed += next;
    }

    size_t blank_line = input.find("\r\n\r\n");
    if (state != servers::HeadCollector::State::Complete) {
        fuzz::require(blank_line == std::string::npos || blank_line + 4 > fed, "no blank line was missed");
        fuzz::require(state == servers::HeadCollector::State::Incomplete || fed > servers::head_limit,
                      "a head is too large only past the limit");
        return 0;
    }
    fuzz::require(blank_line != std::string::npos && collector.head() == input.substr(0, blank_line + 4),
                  "the head ends at the first blank line");

    auto verdict = servers::judge_head(collector.head(), 8080);
    if (verdict.request) {
        fuzz::require(verdict.refusal == 0, "a request comes without a refusal");
        fuzz::require(!verdict.request->method.empty() && !verdict.request->target.empty(),
                      "method and target are present");
        std::string_view line = std::string_view(input).substr(0, input.find('\n'));
        fuzz::require(line.find(verdict.request->method) != std::string_view::npos &&
                          line.find(verdict.request->target) != std::string_view::npos,
                      "method and target come from the request line");
    } else {
        fuzz::require(verdict.refusal == 0 || verdict.refusal == 400 || verdict.refusal == 403,
                      "a refused request gets nothing, 400 or 403");
    }
    return 0;
}
