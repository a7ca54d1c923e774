// Construction, the questions other subsystems ask, control requests and
// their countdown. Grant, deny and revoke: transitions.cpp; revokes pushed by
// the platform: server_revoke.cpp.
#include "consent/consent_manager.h"

#include <limits>

#include "consent/consent_window.h"
#include "consent/targets.h"
#include "lib/log/log.h"

namespace tavrin::consent {
namespace {

// Saturates instead of wrapping: with now at 1000, 30 seconds give 31000, but a sum past the
// 64-bit maximum gives that maximum. The comparison subtracts from the maximum, so the check
// cannot overflow either.
std::uint64_t deadline_after(std::uint64_t now, std::uint32_t seconds) {
    const std::uint64_t span = std::uint64_t{seconds} * 1000;
    return span > std::numeric_limits<std::uint64_t>::max() - now ? std::numeric_limits<std::uint64_t>::max()
                                                                   : now + span;
}

}  // namespace

// The manager must be owned by a shared_ptr, because accept_control_request calls shared_from_this
// for the countdown.
std::shared_ptr<ConsentManager> ConsentManager::create(ConsentCollaborators collaborators, ConsentOptions options) {
    return std::make_shared<ConsentManager>(Private{}, std::move(collaborators), std::move(options));
}

// api_base_ copies the string that backend_ takes by move. Members are initialized in the order of
// their declaration, so api_base_ has to be declared before backend_.
ConsentManager::ConsentManager(Private, ConsentCollaborators c, ConsentOptions options)
    : events_(c.events),
      windows_(c.windows),
      api_base_(c.api_base),
      overlays_(std::move(c.overlays)),
      options_(std::move(options)),
      backend_(std::move(c.client), std::move(c.api_base), std::move(c.tenant)) {}

// The two locks are taken one after the other and never held together; caller() reads the values
// the same way.
async::Task<void> ConsentManager::attach_context(std::shared_ptr<auth::AccessTokens> auth, std::string device_id) {
    {
        auto linked = co_await auth_.lock();
        *linked = std::move(auth);
    }
    auto id = co_await device_id_.lock();
    *id = std::move(device_id);
}

async::Task<ConsentState> ConsentManager::current_state() {
    auto state = co_await state_.lock();
    co_return *state;
}

async::Task<bool> ConsentManager::is_active_for(std::string session_id) {
    auto state = co_await state_.lock();
    const auto* active = std::get_if<Active>(&*state);
    co_return active && active->session_id == session_id;
}

async::Task<std::optional<PendingControlRequest>> ConsentManager::pending_request() {
    auto state = co_await state_.lock();
    const auto* requested = std::get_if<Requested>(&*state);
    if (!requested) co_return std::nullopt;
    const std::uint64_t now = options_.wall_clock();
    // The values are unsigned, so a passed deadline has to be caught before subtracting. The
    // seconds are rounded down: 29999 ms left are reported as 29.
    const std::uint64_t left_ms = requested->expires_at_ms > now ? requested->expires_at_ms - now : 0;
    co_return pending_from(*requested, left_ms / 1000);
}

async::Task<void> ConsentManager::on_control_request(shell::json payload) {
    auto event = push::read_control_request(payload);
    if (!event) {
        log::warn(kTarget, "bad control_request payload", {{"error", event.error().text()}, {"payload", payload.dump()}});
        co_return;
    }
    auto op = accept_control_request(std::move(*event));
    ConsentStatus status = co_await std::move(op);
    if (!status) log::error(kTarget, "on_control_request failed", {{"error", status.error().readable()}});
}

async::Task<ConsentStatus> ConsentManager::accept_control_request(ControlRequestEvent event) {
    const Requested requested{event.request_id, event.controller_user_id, event.controller_name,
                              event.session_id, deadline_after(options_.wall_clock(), event.timeout_sec)};
    std::optional<std::string> busy;  // the dump of the state under way
    {
        auto state = co_await state_.lock();
        if (std::holds_alternative<Idle>(*state)) {
            *state = requested;
        } else {
            busy = describe(*state);
        }
    }
    if (busy) {
        log::warn(kTarget, "control_request while not Idle — ignoring",
                  {{"request_id", log::cut_id(event.request_id)}, {"current", log::Display{*busy}}});
        co_return ConsentError::invalid_state(*busy);
    }

    co_await show_consent_window(windows_);
    // The page may not listen yet; it then asks with "get_pending_consent".
    emit(kRequestEvent, to_json(pending_from(requested, event.timeout_sec)));
    async::spawn(consent_timer_task(shared_from_this(), event.request_id, event.timeout_sec));
    co_return ConsentStatus();
}

async::Task<void> ConsentManager::consent_timer_task(std::shared_ptr<ConsentManager> self, std::string request_id,
                                                     std::uint32_t timeout_sec) {
    const auto span = self->options_.countdown_second * std::int64_t{timeout_sec};
    const bool cancelled = co_await self->timer_cancel_.wait_for(span);
    if (cancelled) {
        log::debug(kTarget, "consent timer cancelled", {{"request_id", log::cut_id(request_id)}});
        co_return;
    }
    bool still_pending = false;
    {
        auto state = co_await self->state_.lock();
        const auto* requested = std::get_if<Requested>(&*state);
        still_pending = requested && requested->request_id == request_id;
    }
    // A timer that outlived its request (or missed its notification) ends here.
    if (!still_pending) co_return;
    log::info(kTarget, "consent timeout — auto-deny", {{"request_id", log::cut_id(request_id)}});
    auto op = self->deny_request(request_id, "timeout");
    co_await std::move(op);
}

void ConsentManager::emit_screen_sharing(bool sharing) { emit(kScreenSharingEvent, screen_sharing_payload(sharing)); }

void ConsentManager::emit(const std::string& event, const shell::json& payload) {
    // Without an event target the event is dropped silently.
    if (events_) events_->emit(event, payload);
}

async::Task<std::optional<std::string>> ConsentManager::access_token() {
    // Held while the token service works, so concurrent calls take turns.
    auto linked = co_await auth_.lock();
    // Empty until attach_context has linked a token service.
    if (!*linked) co_return std::nullopt;
    auto op = (*linked)->get_access_token();
    auto token = co_await std::move(op);
    if (!token) {
        log::warn(kTarget, "consent: get_access_token failed", {{"error", token.error().text()}});
        // The cause stays in the log; the caller sees the same empty result as with no service
        // linked.
        co_return std::nullopt;
    }
    co_return std::move(token).value();
}

async::Task<std::optional<Caller>> ConsentManager::caller() {
    auto token = co_await access_token();
    std::optional<std::string> device_id;
    {
        auto id = co_await device_id_.lock();
        device_id = *id;
    }
    // Both parts are required. An empty result makes the backend calls fail with their
    // missing-caller text before anything is sent.
    if (!token || !device_id) co_return std::nullopt;
    co_return Caller{std::move(*token), std::move(*device_id)};
}

}  // namespace tavrin::consent
