// The consent state machine's value: one variant replaced as a whole on every
// transition. All ids are opaque texts given by the platform.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tavrin::consent {

struct Idle {
    bool operator==(const Idle&) const = default;
};

// A teacher asked for control; the consent window waits for the student.
struct Requested {
    std::string request_id;
    std::string controller_user_id;
    std::string controller_name;
    std::string session_id;  // the lesson
    std::uint64_t expires_at_ms = 0;  // wall clock
    bool operator==(const Requested&) const = default;
};

// The student allowed; the grant is being confirmed with the backend.
struct Granting {
    std::string request_id;
    std::string controller_user_id;
    std::string controller_name;
    std::string session_id;
    bool operator==(const Granting&) const = default;
};

// Remote control is on.
struct Active {
    std::string control_session_id;
    std::string request_id;
    std::string controller_user_id;
    std::string session_id;
    bool operator==(const Active&) const = default;
};

using ConsentState = std::variant<Idle, Requested, Granting, Active>;

// The lesson a request or control belongs to; none when idle.
inline std::optional<std::string> consent_session_id(const ConsentState& state) {
    return std::visit(
        [](const auto& s) -> std::optional<std::string> {
            if constexpr (std::is_same_v<std::decay_t<decltype(s)>, Idle>) {
                return std::nullopt;
            } else {
                return s.session_id;
            }
        },
        state);
}

// A readable dump for logs and error texts: the variant's name and its
// fields, texts quoted, e.g. `Granting { request_id: "r1", ... }`.
std::string describe(const ConsentState& state);

// "idle", "requested", "granting" or "active", as the device report names them.
std::string_view state_name(const ConsentState& state);

}  // namespace tavrin::consent
