// The search for a free numbered name.
#include "support/free_name.h"

namespace support {

Result<std::optional<int>> first_free_number(int last, const std::function<Result<bool>(int number)>& take) {
    for (int number = 1; number <= last; ++number) {
        if (TRY(take(number)))
            return std::optional<int>(number);
    }
    return std::optional<int>();
}

} // namespace support
