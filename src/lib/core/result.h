// Results that carry either a value or a readable error text.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace tavrin {

// An error with an optional chain of causes, outermost first. Pages see
// `text()`; logs may show `chain()`.
class Error {
public:
    explicit Error(std::string message) : message_(std::move(message)) {}
    Error(std::string message, Error cause)
        : message_(std::move(message)), cause_(std::make_shared<Error>(std::move(cause))) {}

    const std::string& text() const { return message_; }
    const Error* cause() const { return cause_.get(); }

    // "outer: inner: innermost" (only messages that add something).
    std::string chain() const {
        std::string out = message_;
        for (const Error* c = cause(); c; c = c->cause()) {
            if (out.find(c->text()) != std::string::npos) continue;
            out += ": ";
            out += c->text();
        }
        return out;
    }

    bool operator==(const Error& other) const { return message_ == other.message_; }

private:
    std::string message_;
    std::shared_ptr<const Error> cause_;
};

// `context("PKCE login failed: ", err)` -> "PKCE login failed: <err>", caused by err.
inline Error context(std::string_view prefix, const Error& cause) {
    return Error(std::string(prefix) + cause.text(), cause);
}

struct Unit {};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const { return std::get<1>(v_); }

    T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Unit) {}  // NOLINT
    Result(Error error) : err_(std::make_shared<Error>(std::move(error))) {}  // NOLINT

    bool ok() const { return !err_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return *err_; }

private:
    std::shared_ptr<Error> err_;
};

using Status = Result<void>;

inline Error make_error(std::string message) { return Error(std::move(message)); }

}  // namespace tavrin
