// The one way the layers below the window say that something failed: a value or an error, never
// an out-parameter, a null pointer or an empty string that means "fine".
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace zelm {

// Why something failed, in words for a person (English below the window; the system's own
// reason where there is one, such as "Permission denied").
struct Error {
    std::string message;
};

// A T, or the Error that kept it from being made.
template <typename T>
class [[nodiscard]] Result {
public:
    // Success.
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    // Failure.
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    // Whether it holds a value.
    bool Ok() const { return state_.index() == 0; }
    explicit operator bool() const { return Ok(); }

    // The value; only when Ok().
    T& Value() & { return std::get<0>(state_); }
    const T& Value() const& { return std::get<0>(state_); }
    T&& Value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return Value(); }
    const T& operator*() const& { return Value(); }
    T* operator->() { return &Value(); }
    const T* operator->() const { return &Value(); }

    // Why it failed; only when !Ok().
    const Error& Failure() const { return std::get<1>(state_); }

private:
    std::variant<T, Error> state_;
};

// Success or the Error that stopped it, with no value.
template <>
class [[nodiscard]] Result<void> {
public:
    // Success.
    Result() = default;
    // Failure.
    Result(Error error) : error_(std::move(error)), ok_(false) {}

    // Whether it worked.
    bool Ok() const { return ok_; }
    explicit operator bool() const { return ok_; }

    // Why it failed; only when !Ok().
    const Error& Failure() const { return error_; }

private:
    Error error_;
    bool ok_ = true;
};

}  // namespace zelm
