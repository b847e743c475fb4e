// A value or one message: the way every fallible function here reports failure.
// Shaped like std::expected so that moving to it later is mechanical.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace support {

// The one sentence that explains a failure, and the system's error number (errno) when a failed system call
// is its cause, so that a caller can tell one cause from another without reading the sentence.
struct Error {
    std::string message;
    int error_number = 0;
};

inline Error fail(std::string message) {
    return Error{std::move(message)};
}

inline Error fail(std::string message, int error_number) {
    return Error{std::move(message), error_number};
}

template <typename T> class [[nodiscard]] Result {
  public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_state(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const { return m_state.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { return std::get<0>(m_state); }
    const T& value() const& { return std::get<0>(m_state); }
    T&& value() && { return std::get<0>(std::move(m_state)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const std::string& error() const { return std::get<1>(m_state).message; }
    // The failed system call's errno, or 0 when the failure has no such cause.
    int error_number() const { return std::get<1>(m_state).error_number; }
    Error take_error() && { return std::get<1>(std::move(m_state)); }

  private:
    std::variant<T, Error> m_state;
};

template <> class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)), m_failed(true) {}

    bool has_value() const { return !m_failed; }
    explicit operator bool() const { return has_value(); }

    const std::string& error() const { return m_error.message; }
    int error_number() const { return m_error.error_number; }
    Error take_error() && { return std::move(m_error); }

  private:
    Error m_error;
    bool m_failed = false;
};

using Status = Result<void>;

} // namespace support

// Passes a failure up to the caller, otherwise yields the value. It is a GNU statement expression, which
// GCC and Clang both accept, so that the value can be used in the middle of an expression.
#define TRY(expression)                                                                                      \
    ({                                                                                                       \
        auto _try_result = (expression);                                                                     \
        if (!_try_result.has_value())                                                                        \
            return std::move(_try_result).take_error();                                                      \
        std::move(_try_result).value();                                                                      \
    })

#define TRY_STATUS(expression)                                                                               \
    do {                                                                                                     \
        auto _try_result = (expression);                                                                     \
        if (!_try_result.has_value())                                                                        \
            return std::move(_try_result).take_error();                                                      \
    } while (false)
