// The one barrier between code that may throw and a place no exception may cross: a thread's entry, a
// main-loop callback, a command's answer. Whatever escapes becomes the one generic sentence.
#pragma once

#include "support/result.h"

#include <string>
#include <string_view>
#include <type_traits>

namespace support {

// The sentence a call answers when something unexpected escaped it.
inline constexpr std::string_view unexpected_problem =
    "Hollowmere ran into an unexpected problem. Please try again.";

// Runs `work` and answers what it answers (a Result), or a Status for work that answers nothing; an
// exception becomes the generic sentence, so it never unwinds into a thread's start, GLib or the kernel.
template <typename Work> auto shielded(Work&& work) noexcept {
    using Answer = std::invoke_result_t<Work&>;
    if constexpr (std::is_void_v<Answer>) {
        try {
            work();
            return Status();
        } catch (...) {
            return Status(fail(std::string(unexpected_problem)));
        }
    } else {
        try {
            return Answer(work());
        } catch (...) {
            return Answer(fail(std::string(unexpected_problem)));
        }
    }
}

} // namespace support
