// The error of the consent operations. The readable form is the text the
// pages receive.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "lib/core/result.h"

namespace tavrin::consent {

class ConsentError {
public:
    enum class Kind { InvalidState, NotFound, Backend, Emit };

    ConsentError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
    static ConsentError invalid_state(std::string d) { return {Kind::InvalidState, std::move(d)}; }
    static ConsentError not_found(std::string d) { return {Kind::NotFound, std::move(d)}; }
    static ConsentError backend(std::string d) { return {Kind::Backend, std::move(d)}; }
    static ConsentError emit(std::string d) { return {Kind::Emit, std::move(d)}; }

    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }

    // InvalidState: unexpected state: "<detail, escaped>"
    // NotFound:     request not found or already resolved: <detail>
    // Backend:      backend POST failed: <detail>
    // Emit:         emit failed: <detail>
    std::string readable() const;
    Error to_error() const { return Error(readable()); }

    bool operator==(const ConsentError&) const = default;

private:
    Kind kind_;
    std::string detail_;
};

// Success, or what went wrong.
class [[nodiscard]] ConsentStatus {
public:
    ConsentStatus() = default;
    ConsentStatus(ConsentError error) : error_(std::move(error)) {}  // NOLINT: implicit on purpose

    bool ok() const { return !error_; }
    explicit operator bool() const { return ok(); }
    const ConsentError& error() const { return *error_; }

    // The readable form as the error text.
    Status to_status() const { return ok() ? Status() : Status(error_->to_error()); }

private:
    std::optional<ConsentError> error_;
};

}  // namespace tavrin::consent
