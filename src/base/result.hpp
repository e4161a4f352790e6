#pragma once
// Errors are values: every fallible operation returns its value or an error text
// in the system's own wording. Nothing ends the process on bad input.
//
// `Result<T>` is std::expected<T, std::string>. Clang 14 (the fuzzing compiler)
// cannot use libstdc++'s <expected>, so there a small equivalent with the same
// member names stands in; code uses only `fail`, `has_value`, `operator bool`,
// `*`, `->`, `value`, `value_or` and `error`.
#include <string>
#include <utility>
#include <variant>
#include <version>
#if defined(__cpp_lib_expected)
#include <expected>
#else
#include <stdexcept>
#endif

namespace orvella::base {

#if defined(__cpp_lib_expected)

template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected<std::string>(std::move(message));
}

#else

struct Failure {
    std::string message;
};

inline Failure fail(std::string message) {
    return Failure{std::move(message)};
}

template <class T>
class Result {
  public:
    Result(const T& v) : v_(std::in_place_index<0>, v) {}
    Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
    template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Failure> &&
             !std::is_same_v<std::decay_t<U>, Result>) Result(U&& v)
        : v_(std::in_place_index<0>, T(std::forward<U>(v))) {}
    Result(Failure f) : v_(std::in_place_index<1>, std::move(f.message)) {}

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }
    T& operator*() & { return std::get<0>(v_); }
    const T& operator*() const& { return std::get<0>(v_); }
    T&& operator*() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &std::get<0>(v_); }
    const T* operator->() const { return &std::get<0>(v_); }
    T& value() & {
        check();
        return std::get<0>(v_);
    }
    const T& value() const& {
        check();
        return std::get<0>(v_);
    }
    T&& value() && {
        check();
        return std::get<0>(std::move(v_));
    }
    template <class U>
    T value_or(U&& other) const& {
        return has_value() ? std::get<0>(v_) : T(std::forward<U>(other));
    }
    std::string& error() & { return std::get<1>(v_); }
    const std::string& error() const& { return std::get<1>(v_); }

  private:
    void check() const {
        if (!has_value()) throw std::runtime_error(std::get<1>(v_));
    }
    std::variant<T, std::string> v_;
};

// Success carries nothing: a default-constructed Result<void> is success.
template <>
class Result<void> {
  public:
    Result() = default;
    Result(Failure f) : error_(std::move(f.message)), failed_(true) {}

    bool has_value() const { return !failed_; }
    explicit operator bool() const { return has_value(); }
    void operator*() const {}
    void value() const {
        if (failed_) throw std::runtime_error(error_);
    }
    std::string& error() & { return error_; }
    const std::string& error() const& { return error_; }

  private:
    std::string error_;
    bool failed_ = false;
};

#endif

// A value or an error of a record type (`DataError`, `IoError`): both convert
// implicitly, so readers write `return DataError::message(...)` or `return value`.
template <class T, class E>
class [[nodiscard]] Outcome {
  public:
    Outcome(T v) : v_(std::in_place_index<0>, std::move(v)) {}
    Outcome(E e) : v_(std::in_place_index<1>, std::move(e)) {}
    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }
    T& operator*() & { return std::get<0>(v_); }
    const T& operator*() const& { return std::get<0>(v_); }
    T&& operator*() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &std::get<0>(v_); }
    const T* operator->() const { return &std::get<0>(v_); }
    const E& error() const { return std::get<1>(v_); }

  private:
    std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Outcome<void, E> {
  public:
    Outcome() = default;
    Outcome(E e) : error_(std::move(e)), failed_(true) {}
    bool has_value() const { return !failed_; }
    explicit operator bool() const { return has_value(); }
    const E& error() const { return error_; }

  private:
    E error_{};
    bool failed_ = false;
};

}  // namespace orvella::base
