// A round of questions lives in the answers it waits for, so nothing has to end it by hand.
#include "gtk/close_rule.h"

#include <memory>
#include <utility>

namespace gtk {
namespace {

struct Round {
    std::vector<CloseConcern> concerns;
    // Already points past the concern being asked while its answer is awaited.
    std::size_t next = 0;
    std::function<void()> close;
    std::function<void()> ended;
};

void ask_next(std::shared_ptr<Round> round) {
    while (round->next < round->concerns.size()) {
        // Advances before asking, so an answer given at once, inside `ask`, resumes at the
        // following concern: while concern 0 is asked, `next` is 1.
        CloseConcern& concern = round->concerns[round->next++];
        if (!concern.applies())
            continue;
        // This captured pointer keeps the round alive after `ask_next` returns; an answer dropped
        // uncalled releases it, and neither `ended` nor `close` runs.
        concern.ask([round](bool go_on) {
            if (go_on) {
                ask_next(round);
                return;
            }
            round->ended();
        });
        return;
    }
    // Also reached directly for an empty list; `ended` runs before `close`, while a cancel runs
    // `ended` alone.
    round->ended();
    round->close();
}

} // namespace

bool any_applies(const std::vector<CloseConcern>& concerns) {
    for (const CloseConcern& concern : concerns) {
        if (concern.applies())
            return true;
    }
    return false;
}

void ask_in_turn(std::vector<CloseConcern> concerns, std::function<void()> close,
                 std::function<void()> ended) {
    ask_next(std::make_shared<Round>(Round{std::move(concerns), 0, std::move(close), std::move(ended)}));
}

} // namespace gtk
