// Finding the first free name among numbered ones ("report (2).pdf", "photo-2.jpg"): each caller keeps its
// own name format and its own way of taking a name, and this holds the search they share.
#pragma once

#include "support/result.h"

#include <functional>
#include <optional>

namespace support {

// Tries `take(number)` for 1, 2, ... up to `last`, until a call takes its name. `take` answers true when the
// name was taken by this call, false when it is in use already (the search goes on), or a failure, which ends
// the search. Answers the number that was taken, or nullopt when every one was in use. Taking a name must
// never replace what is there: another program may claim a name between two calls.
Result<std::optional<int>> first_free_number(int last, const std::function<Result<bool>(int number)>& take);

} // namespace support
