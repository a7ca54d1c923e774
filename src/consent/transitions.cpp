// The transitions that involve the platform: grant, deny, the release of a
// grant that could not be completed, and revoke.
#include "consent/consent_manager.h"
#include "consent/consent_window.h"
#include "consent/targets.h"
#include "lib/log/log.h"

namespace tavrin::consent {

async::Task<ConsentStatus> ConsentManager::on_grant(std::string request_id) {
    auto self = shared_from_this();  // the grant outlives any caller's handle
    std::optional<Granting> granting;
    std::string refused_dump;
    {
        auto state = co_await state_.lock();
        const auto* requested = std::get_if<Requested>(&*state);
        if (requested && requested->request_id == request_id) {
            granting = Granting{requested->request_id, requested->controller_user_id, requested->controller_name,
                                requested->session_id};
            *state = *granting;
        } else {
            refused_dump = describe(*state);
        }
    }
    if (!granting) {
        log::warn(kTarget,
                  "on_grant: request_id nie pasuje do stanu Requested — grant zignorowany (możliwy zgubiony event "
                  "consent:request)",
                  {{"passed_request_id", log::cut_id(request_id)}, {"state", log::Display{refused_dump}}});
        co_return ConsentError::not_found("request_id=" + request_id + " state=" + refused_dump);
    }
    timer_cancel_.notify_all();
    if (overlays_) overlays_->set_controller_name(granting->controller_name);

    // The consent window stays open meanwhile; its page has disabled its buttons.
    auto who = co_await caller();
    auto grant_op = backend_.post_control_grant(who, granting->session_id, request_id);
    auto grant = co_await std::move(grant_op);
    if (!grant) {
        log::error(kTarget, "on_grant: backend odrzucil grant — zwalniam stan zgody",
                   {{"error", grant.error().text()},
                    {"request_id", log::cut_id(request_id)},
                    {"session_id", log::cut_id(granting->session_id)}});
        auto release = release_granting(request_id, "grant_failed");
        co_await std::move(release);
        co_return ConsentError::backend(grant.error().text());
    }

    const std::string control_session_id = grant->control_session_id;
    enum class Outcome { Stale, RevokedDuringGrant, Activated } outcome;
    {
        auto state = co_await state_.lock();
        const auto* still = std::get_if<Granting>(&*state);
        if (!still || still->request_id != request_id) {
            outcome = Outcome::Stale;
        } else if (ignored_control_sessions_.take(control_session_id)) {
            outcome = Outcome::RevokedDuringGrant;
        } else {
            *state = Active{control_session_id, request_id, still->controller_user_id, still->session_id};
            outcome = Outcome::Activated;
        }
    }

    switch (outcome) {
        case Outcome::Stale: {
            log::warn(kTarget, "on_grant: prosba przestala byc aktualna w trakcie POST — cofam sesje kontrolna",
                      {{"request_id", log::cut_id(request_id)}});
            auto again = co_await caller();
            auto revoke_op = backend_.post_control_revoke(again, granting->session_id, control_session_id);
            if (auto revoked = co_await std::move(revoke_op); !revoked) {
                log::error(kTarget, "cofniecie osieroconej sesji kontrolnej nieudane",
                           {{"error", revoked.error().text()}});
            }
            auto release = release_granting(request_id, "grant_stale");
            co_await std::move(release);
            co_return ConsentError::not_found("request_id=" + request_id + " przestal byc aktualny");
        }
        case Outcome::RevokedDuringGrant: {
            log::warn(kTarget, "on_grant: serwer zakonczyl sesje kontroli w trakcie POST — nie aktywuje zgody",
                      {{"control_session_id", log::cut_id(control_session_id)}});
            auto release = release_granting(request_id, "revoked_during_grant");
            co_await std::move(release);
            co_return ConsentError::not_found("control_session_id=" + control_session_id + " zakonczona przez serwer");
        }
        case Outcome::Activated: break;
    }

    co_await close_consent_window(windows_);
    emit(kGrantedEvent, granted_payload(control_session_id, granting->controller_name, granting->session_id));
    co_return ConsentStatus();
}

async::Task<void> ConsentManager::deny_request(std::string request_id, std::string reason) {
    auto self = shared_from_this();
    std::optional<std::string> session_id;
    {
        auto state = co_await state_.lock();
        const auto* requested = std::get_if<Requested>(&*state);
        if (requested && requested->request_id == request_id) session_id = requested->session_id;
    }
    if (!session_id) co_return;  // not pending: no call, no event, no log
    timer_cancel_.notify_all();

    auto who = co_await caller();
    auto deny_op = backend_.post_control_deny(who, *session_id, request_id);
    if (auto denied = co_await std::move(deny_op); !denied) {
        log::error(kTarget, "POST deny failed — continuing local state reset", {{"error", denied.error().text()}});
    }

    bool reset = false;
    {
        auto state = co_await state_.lock();
        const auto* requested = std::get_if<Requested>(&*state);
        if (requested && requested->request_id == request_id) {
            *state = Idle{};
            reset = true;
        }
    }
    // Changed during the call (a grant, a revoke, a deny that finished first).
    if (!reset) co_return;
    co_await close_consent_window(windows_);
    emit(kDeniedEvent, denied_payload(reason, request_id));
}

async::Task<void> ConsentManager::release_granting(std::string request_id, std::string reason) {
    bool released = false;
    {
        auto state = co_await state_.lock();
        const auto* granting = std::get_if<Granting>(&*state);
        if (granting && granting->request_id == request_id) {
            *state = Idle{};
            released = true;
        }
    }
    if (!released) {
        log::debug(kTarget, "release_granting: stan nie należy już do tej prośby",
                   {{"request_id", log::cut_id(request_id)}, {"reason", reason}});
        co_return;
    }
    co_await close_consent_window(windows_);
    emit(kRevokedEvent, revoked_payload(reason));
    log::info(kTarget, "stan zgody zwolniony do Idle", {{"reason", reason}});
}

async::Task<void> ConsentManager::revoke_control(std::string reason) {
    auto end = end_control(std::move(reason), std::nullopt);
    (void)co_await std::move(end);
}

async::Task<bool> ConsentManager::revoke_control_session(std::string control_session_id, std::string reason) {
    auto end = end_control(std::move(reason), std::move(control_session_id));
    co_return co_await std::move(end);
}

async::Task<bool> ConsentManager::end_control(std::string reason, std::optional<std::string> only_session) {
    auto self = shared_from_this();
    std::optional<Active> was_active;
    bool wiped_request = false;
    {
        auto state = co_await state_.lock();
        const auto* active = std::get_if<Active>(&*state);
        if (only_session && !(active && active->control_session_id == *only_session)) co_return false;
        if (active) was_active = *active;
        wiped_request = !active && !std::holds_alternative<Idle>(*state);
        *state = Idle{};
    }
    // A request that is gone must not stay on screen, where its buttons would
    // answer nothing.
    if (wiped_request) co_await close_consent_window(windows_);
    if (was_active) {
        auto who = co_await caller();
        auto revoke_op = backend_.post_control_revoke(who, was_active->session_id, was_active->control_session_id);
        if (auto revoked = co_await std::move(revoke_op); !revoked) {
            log::error(kTarget, "POST revoke failed — local state already reset", {{"error", revoked.error().text()}});
        }
    }
    emit(kRevokedEvent, revoked_payload(reason));
    log::info(kTarget, "control session revoked", {{"reason", reason}});
    co_return true;
}

}  // namespace tavrin::consent
