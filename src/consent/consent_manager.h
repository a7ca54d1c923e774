// The one keeper of the student's consent to remote control: the consent
// state machine, the teacher's control requests from the push channel, the
// consent window and its countdown, the platform calls of grant, deny and
// revoke, and revokes pushed by the platform.
//
// Every operation may run concurrently on the async runtime. Each transition
// is decided and written under the state lock in one step; the lock is never
// held across a platform call, a window operation or an emit, so operations
// that call the platform look at the state again afterwards.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "auth/access_tokens.h"
#include "consent/backend.h"
#include "consent/cancel_broadcast.h"
#include "consent/consent_error.h"
#include "consent/consent_state.h"
#include "consent/control_consent.h"
#include "consent/ignored_sessions.h"
#include "consent/payloads.h"
#include "lib/async/mutex.h"
#include "lib/core/clock.h"
#include "lib/http/client.h"
#include "lib/settings/platform_api.h"
#include "overlay/geometry.h"
#include "shell/event_sink.h"
#include "shell/window_host.h"

namespace tavrin::consent {

struct ConsentCollaborators {
    // Both null: the manager changes state and calls the platform but
    // opens no window and emits nothing. Given: they outlive the manager.
    shell::EventSink* events = nullptr;
    shell::WindowHost* windows = nullptr;
    // Base URL of the platform API, read once by the caller.
    std::string api_base;
    // For the consent calls only; see consent_http_client().
    http::Client client;
    // Where the grant leaves the controller's name for the control bar.
    std::shared_ptr<overlay::Overlays> overlays;
    // The tenant header of the platform calls (the token service's).
    std::shared_ptr<const Tenant> tenant;
};

struct ConsentOptions {
    // Wall clock of request deadlines.
    std::function<std::uint64_t()> wall_clock = &now_ms;
    // How long one second of a request's countdown lasts.
    std::chrono::milliseconds countdown_second{1000};
};

class ConsentManager final : public ControlConsent, public std::enable_shared_from_this<ConsentManager> {
    struct Private {
        explicit Private() = default;
    };

public:
    static std::shared_ptr<ConsentManager> create(ConsentCollaborators collaborators, ConsentOptions options = {});
    ConsentManager(Private, ConsentCollaborators collaborators, ConsentOptions options);

    // Links the token service and the device id (hyphenated lower-case UUID)
    // used by the platform calls, replacing earlier ones. Called after every
    // sign-in; logout leaves them.
    async::Task<void> attach_context(std::shared_ptr<auth::AccessTokens> auth, std::string device_id);

    // --- questions ---
    async::Task<ConsentState> current_state() override;
    async::Task<bool> is_active_for(std::string session_id) override;
    // The pending request with the whole seconds left (0 once past its
    // deadline); none unless Requested.
    async::Task<std::optional<PendingControlRequest>> pending_request();

    // --- a teacher's control request ("coordinator:control_request") ---
    // Idle -> Requested, the consent window, "consent:request", the
    // countdown. An unreadable payload and failures are logged.
    async::Task<void> on_control_request(shell::json payload);

    // --- the student's answer and the end of control ---
    // Requested -> Granting -> (platform) -> Active and "consent:granted".
    async::Task<ConsentStatus> on_grant(std::string request_id);
    // Requested -> (platform) -> Idle and "consent:denied"; a request that is
    // not pending is left alone. Reasons: "controllee_denied", "timeout".
    async::Task<void> deny_request(std::string request_id, std::string reason);
    // Granting for that request -> Idle and "consent:revoked".
    async::Task<void> release_granting(std::string request_id, std::string reason);
    // Any state -> Idle and "consent:revoked"; only an Active control is
    // revoked at the platform, and a wiped request's window is closed. Never
    // fails.
    async::Task<void> revoke_control(std::string reason) override;
    // Active with that control session -> as revoke_control; else nothing.
    async::Task<bool> revoke_control_session(std::string control_session_id, std::string reason) override;

    // --- a revoke pushed by the platform ("coordinator:control_revoke") ---
    async::Task<void> on_server_control_revoke(shell::json payload);

    // "screen:sharing" with true or false, to every window and listener.
    void emit_screen_sharing(bool sharing) override;

    const std::string& api_base() const { return api_base_; }
    const IgnoredControlSessions& ignored_control_sessions() const { return ignored_control_sessions_; }
    // Wakes every consent timer waiting now; grant and deny use it.
    CancelBroadcast& timer_cancel() { return timer_cancel_; }

private:
    async::Task<ConsentStatus> accept_control_request(ControlRequestEvent event);
    // revoke_control, or with `only_session` nothing unless that session is
    // the active one. True when the state was ended.
    async::Task<bool> end_control(std::string reason, std::optional<std::string> only_session);
    static async::Task<void> consent_timer_task(std::shared_ptr<ConsentManager> self, std::string request_id,
                                                std::uint32_t timeout_sec);
    async::Task<void> close_request_from_server(const ControlRevokeEvent& revoke);
    void ignore_server_revoke(const ControlRevokeEvent& revoke, std::string_view why);
    // The bearer token; none without a linked token service or when it fails.
    async::Task<std::optional<std::string>> access_token();
    // Token and device id, or none when either is missing.
    async::Task<std::optional<Caller>> caller();
    void emit(const std::string& event, const shell::json& payload);

    shell::EventSink* const events_;
    shell::WindowHost* const windows_;
    const std::string api_base_;
    const std::shared_ptr<overlay::Overlays> overlays_;
    const ConsentOptions options_;
    const ConsentBackend backend_;

    async::AsyncLocked<ConsentState> state_;
    async::AsyncLocked<std::shared_ptr<auth::AccessTokens>> auth_;
    async::AsyncLocked<std::optional<std::string>> device_id_;
    CancelBroadcast timer_cancel_;
    IgnoredControlSessions ignored_control_sessions_;
};

}  // namespace tavrin::consent
