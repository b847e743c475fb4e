// A window's one close rule: before it closes, each concern that has something open is asked about in the
// window's fixed order. An answer that cancels ends the round and the window stays; an answer that goes on
// leads to the next concern, and once none is left the window closes.
#pragma once

#include <functional>
#include <vector>

namespace gtk {

struct CloseConcern {
    // Whether the concern has something to ask about now; checked when its turn comes, as an earlier
    // answer may have changed it.
    std::function<bool()> applies;
    // Asks, now or later; `answered` gets true to go on, false to keep the window.
    std::function<void(std::function<void(bool)> answered)> ask;
};

// Whether any of `concerns` has something to ask about now; when none has, the window closes at once.
bool any_applies(const std::vector<CloseConcern>& concerns);

// Asks `concerns` in order. `close` runs once every one that applied went on; `ended` runs once the round
// is over, whichever way, unless a question is dropped unanswered with its window.
void ask_in_turn(std::vector<CloseConcern> concerns, std::function<void()> close,
                 std::function<void()> ended);

} // namespace gtk
