// What a revoke pushed by the platform does to the local consent state: a
// pure decision, taken under the state lock by on_server_control_revoke.
#pragma once

#include <string_view>

#include "consent/consent_state.h"
#include "consent/payloads.h"

namespace tavrin::consent {

inline constexpr std::string_view kWhyOldBackend = "wygasła prośba przy aktywnej zgodzie (stary backend)";
inline constexpr std::string_view kWhyOther = "revoke dotyczy innej prośby albo innej sesji kontroli";

struct RevokeDecision {
    enum class Action {
        EndControl,    // revoke_control with the server's reason
        CloseRequest,  // back to Idle, close the window, no backend call
        Ignore,        // nothing changes; a named control session is remembered
    };
    Action action;
    std::string_view why;  // Ignore only

    bool operator==(const RevokeDecision&) const = default;
};

RevokeDecision decide_server_revoke(const ConsentState& state, const ControlRevokeEvent& revoke);

}  // namespace tavrin::consent
