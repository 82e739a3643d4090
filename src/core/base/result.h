#pragma once
// The one way a core function says it could not do its work: it returns a
// Result, which holds either the value or a Failure. Nothing is kept on the
// side (no thread-local "last error"), and nothing is printed: what a front end
// should show travels in the Failure, or as warnings in the value.
//
// The shape is std::expected's (has_value, value, error, *, ->), written here
// because the clang the fuzzers and the name check use cannot read the
// standard library's own.
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace orvex {

struct Failure {
    // The system's error number when the disk or the kernel said why (EROFS,
    // ENOSPC, EIO, ...), 0 when the photo itself is the reason.
    int code = 0;
    // Why, in English; the front end translates it (Translator::translateReason).
    std::string reason;
};

// A Failure on its way into a Result of any value type.
class Unexpected {
public:
    explicit Unexpected(Failure failure) : failure_(std::move(failure)) {}
    const Failure& error() const& { return failure_; }
    Failure&& error() && { return std::move(failure_); }

private:
    Failure failure_;
};

template <class T = void>
class Result {
public:
    template <class U = T, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                                    !std::is_same_v<std::remove_cvref_t<U>, Result> &&
                                                    !std::is_same_v<std::remove_cvref_t<U>, Unexpected>>>
    Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
    Result(Unexpected failure) : state_(std::in_place_index<1>, std::move(failure).error()) {}

    bool has_value() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& value() & { return checked(); }
    const T& value() const& { return const_cast<Result*>(this)->checked(); }
    T&& value() && { return std::move(checked()); }
    T& operator*() & { return std::get<0>(state_); }
    const T& operator*() const& { return std::get<0>(state_); }
    T* operator->() { return &std::get<0>(state_); }
    const T* operator->() const { return &std::get<0>(state_); }

    Failure& error() & { return std::get<1>(state_); }
    const Failure& error() const& { return std::get<1>(state_); }
    Failure&& error() && { return std::move(std::get<1>(state_)); }

private:
    T& checked() {
        if (!has_value()) throw std::logic_error("a failed result read as a value: " + error().reason);
        return std::get<0>(state_);
    }
    std::variant<T, Failure> state_;
};

template <>
class Result<void> {
public:
    Result() = default;
    Result(Unexpected failure) : failure_(std::move(failure).error()) {}

    bool has_value() const noexcept { return !failure_; }
    explicit operator bool() const noexcept { return has_value(); }
    void value() const {
        if (failure_) throw std::logic_error("a failed result read as a value: " + failure_->reason);
    }

    Failure& error() & { return *failure_; }
    const Failure& error() const& { return *failure_; }
    Failure&& error() && { return std::move(*failure_); }

private:
    std::optional<Failure> failure_;
};

inline Unexpected Fail(std::string reason, int code = 0) { return Unexpected(Failure{code, std::move(reason)}); }

}  // namespace orvex
