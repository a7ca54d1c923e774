#include "consent/server_revoke.h"

#include "consent/consent_manager.h"
#include "consent/consent_window.h"
#include "consent/targets.h"
#include "lib/log/format.h"
#include "lib/log/log.h"

namespace tavrin::consent {
namespace {

// Some("id") or None, as optional ids read in the log.
log::Display optional_id(const std::optional<std::string>& id) {
    if (!id) return {"None"};
    std::string out = "Some(";
    log::append_debug_string(out, log::cut_id(*id));
    out += ")";
    return {std::move(out)};
}

}  // namespace

RevokeDecision decide_server_revoke(const ConsentState& state, const ControlRevokeEvent& revoke) {
    using Action = RevokeDecision::Action;
    const auto* active = std::get_if<Active>(&state);
    // Checked first, so a matching control session ends control even when the revoke also carries
    // a request id that differs.
    if (revoke.control_session_id && active && active->control_session_id == *revoke.control_session_id) {
        return {Action::EndControl, {}};
    }
    // Without ids the revoke applies to whatever is current. For example, "request_expired" ends a
    // Requested state but is ignored when Active.
    if (!revoke.control_session_id && !revoke.request_id) {
        // An older backend sends an expired request with no ids after the grant.
        if (revoke.reason == "request_expired" && active) return {Action::Ignore, kWhyOldBackend};
        return {Action::EndControl, {}};
    }
    // A request id matches only a request that is not yet Active. With Active for request r1, a
    // revoke naming just r1 falls through to Ignore.
    if (revoke.request_id) {
        const auto* requested = std::get_if<Requested>(&state);
        const auto* granting = std::get_if<Granting>(&state);
        if ((requested && requested->request_id == *revoke.request_id) ||
            (granting && granting->request_id == *revoke.request_id)) {
            return {Action::CloseRequest, {}};
        }
    }
    return {Action::Ignore, kWhyOther};
}

async::Task<void> ConsentManager::on_server_control_revoke(shell::json payload) {
    auto self = shared_from_this();
    const ControlRevokeEvent revoke = read_control_revoke(payload);
    RevokeDecision decision;
    {
        auto state = co_await state_.lock();
        decision = decide_server_revoke(*state, revoke);
        if (decision.action == RevokeDecision::Action::CloseRequest) *state = Idle{};
    }
    switch (decision.action) {
        case RevokeDecision::Action::EndControl: {
            // Locks again: whatever the state has become by then ends too.
            auto op = revoke_control(revoke.reason);
            co_await std::move(op);
            break;
        }
        case RevokeDecision::Action::CloseRequest:
            co_await close_consent_window(windows_);
            emit(kRevokedEvent, revoked_payload(revoke.reason));
            log::info(kTarget, "prośba zamknięta przez serwer",
                      {{"reason", revoke.reason}, {"request_id", log::cut_id(revoke.request_id.value_or(""))}});
            break;
        case RevokeDecision::Action::Ignore:
            // A grant still calling the platform may be about to learn this session.
            if (revoke.control_session_id) ignored_control_sessions_.insert(*revoke.control_session_id);
            log::info(kTarget, "control_revoke z serwera zignorowany",
                      {{"reason", revoke.reason},
                       {"request_id", optional_id(revoke.request_id)},
                       {"control_session_id", optional_id(revoke.control_session_id)},
                       {"why", decision.why}});
            break;
    }
}

}  // namespace tavrin::consent
