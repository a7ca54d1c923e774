#include "app/services.h"

#include <chrono>
#include <utility>

#include "app/tray_actions.h"
#include "auth/logout.h"
#include "capture/desktop_capturer.h"
#include "consent/backend.h"
#include "input/input_thread.h"
#include "lib/async/block_on.h"
#include "lib/http/client.h"
#include "lib/http/insecure.h"
#include "lib/log/panic.h"
#include "lib/settings/config_dir.h"
#include "lib/settings/platform_api.h"
#include "plugin/plugin_settings.h"

namespace tavrin::app {
namespace {

std::shared_ptr<auth::AuthService> make_auth_service(shell::App& app, const PlatformServices& platform) {
    // Identity settings and the identity provider's own client (30 s per request).
    auto settings = auth::AuthSettings::from_env();
    // This only warns: start-up goes on with whatever address the settings gave.
    http::warn_if_insecure(settings.keycloak_url);
    auto idp_client = http::Client::build({.total_timeout = std::chrono::seconds(30)});
    if (!idp_client) panic("failed to initialise the identity provider HTTP client: " + idp_client.error().text());
    auto auth = std::make_shared<auth::AuthService>(std::move(settings), *idp_client, platform.credentials);
    // The shell serves both as event sink and as window host. It is attached before the service is
    // handed out, because a session ended by a rejected refresh is announced only when a sink is
    // attached.
    auth->attach(app, app);
    return auth;
}

capture::SharedCapturer make_capturer(const PlatformServices& platform,
                                      const std::shared_ptr<capture::SelectedDisplay>& selected,
                                      const std::shared_ptr<diag::PipelineStats>& pipeline) {
    // Not started: it only knows the display a share would begin with.
    std::unique_ptr<capture::ScreenCapturer> capturer =
        std::make_unique<capture::DesktopCapturer>(platform.displays, platform.capture, selected, pipeline);
    // The capturer sits behind an async lock because the room manager and the shell's managed
    // states share this one object. Whoever uses it must hold the lock for as long as they use the
    // inner pointer.
    return std::make_shared<async::AsyncLocked<std::unique_ptr<capture::ScreenCapturer>>>(std::move(capturer));
}

room::SharedInput make_input(const PlatformServices& platform, const std::shared_ptr<diag::PipelineStats>& pipeline) {
    // The room manager, the tray's exit action and the final stop share this injector, so a key
    // release waits for its turn behind any other holder of the lock.
    return std::make_shared<async::AsyncLocked<std::unique_ptr<input::InputInjector>>>(
        input::start_input_thread(platform.input, pipeline));
}

std::shared_ptr<consent::ConsentManager> make_consent(shell::App& app, const std::shared_ptr<auth::AuthService>& auth,
                                                      const std::shared_ptr<overlay::Overlays>& overlays) {
    auto client = consent::consent_http_client();
    if (!client) panic("failed to initialise the consent HTTP client: " + client.error().text());
    // The platform's address is read once: a later change of the environment
    // does not reach the consent calls.
    return consent::ConsentManager::create({.events = &app,
                                            .windows = &app,
                                            .api_base = backend_base_url(),
                                            .client = std::move(*client),
                                            .overlays = overlays,
                                            .tenant = std::shared_ptr<const Tenant>(auth, &auth->tenant())});
}

std::shared_ptr<room::RoomManager> make_room(const PlatformServices& platform,
                                             const std::shared_ptr<consent::ConsentManager>& consent,
                                             const room::SharedInput& input, const capture::SharedCapturer& capturer,
                                             const std::shared_ptr<capture::SelectedDisplay>& selected,
                                             const std::shared_ptr<diag::PipelineStats>& pipeline,
                                             const std::shared_ptr<overlay::OverlayWindows>& overlay_windows,
                                             const std::shared_ptr<SessionGate>& session) {
    room::OverlaySync sync = [overlay_windows](const capture::DisplayInfo& d, bool show) {
        overlay_windows->overlay_sync_task(capture::display_rect(d), show);
    };
    return room::RoomManager::create({.consent = consent,
                                      .client = platform.rooms,
                                      .input = input,
                                      .capturer = capturer,
                                      .selected_display = selected,
                                      .stats = pipeline,
                                      .clipboard = platform.clipboard,
                                      .sync_overlays = std::move(sync),
                                      .session = session});
}

std::shared_ptr<plugin::IntellijPlugin> make_intellij_plugin(const std::shared_ptr<auth::AuthService>& auth,
                                                           plugin::PluginOptions options) {
    // Each address falls back on its own: options that set only the feed address keep it and still
    // get the built-in help address.
    if (options.feed_base_url.empty()) options.feed_base_url = plugin::builtin_plugin_feed_base_url();
    if (options.help_url.empty()) options.help_url = plugin::builtin_plugin_help_url();
    // The pointer aims at the flags inside the auth service but shares ownership of the whole
    // service. The plugin therefore keeps auth alive and sees a flag change, such as the one made
    // at logout, without being told.
    return std::make_shared<plugin::IntellijPlugin>(
        std::shared_ptr<const features::FeatureFlags>(auth, &auth->feature_flags()), std::move(options));
}

std::shared_ptr<update::UpdatePolicy> make_update_policy(shell::App& app, const PlatformServices& platform,
                                                       const std::shared_ptr<update::PendingUpdate>& pending,
                                                       const std::shared_ptr<consent::ConsentManager>& consent,
                                                       const std::shared_ptr<room::RoomManager>& room,
                                                       const std::shared_ptr<tray::AppTray>& tray,
                                                       const std::shared_ptr<std::atomic<bool>>& quitting) {
    update::UpdatePolicyDeps deps;
    deps.pending = pending;
    deps.facility = platform.updater;
    deps.events = &app;
    // A teacher is connected while consent is anything but idle (read first)
    // or the screen is shared.
    deps.teacher_connected = [consent, room]() -> async::Task<bool> {
        auto state_op = consent->current_state();
        auto state = co_await std::move(state_op);
        if (!std::holds_alternative<consent::Idle>(state)) co_return true;
        auto sharing_op = room->is_sharing();
        co_return co_await std::move(sharing_op);
    };
    std::weak_ptr<tray::AppTray> weak_tray = tray;
    deps.tray_status = [weak_tray](const std::optional<std::string>& tooltip, const std::optional<std::string>& title) {
        if (auto t = weak_tray.lock()) {
            t->set_tooltip(tooltip);
            t->set_title(title);
        }
    };
    deps.current_version = app.context().package.version;
    // Beside "last_user"; without a configuration folder there is no attempt file.
    if (auto path = config_file("update_attempt")) deps.attempt_file = *path;
    deps.quitting = [quitting] { return quitting->load(); };
    return std::make_shared<update::UpdatePolicy>(std::move(deps));
}

}  // namespace

Services::Services(shell::App& app_, PlatformServices platform_, ServiceOptions options_)
    : app(app_),
      platform(std::move(platform_)),
      options(options_),
      session_gate(std::make_shared<SessionGate>()),
      quitting(std::make_shared<std::atomic<bool>>(false)),
      auth(make_auth_service(app, platform)),
      pending_update(std::make_shared<update::PendingUpdate>()),
      // Diagnostics reporting starts off; the main window asks for its state.
      diag(std::make_shared<diag::DiagRunner>(app)),
      push(std::make_shared<push::CoordinatorSlot>()),
      device_ids(std::make_shared<push::DeviceIdState>(push::load_device_id_at_start(platform.credentials))),
      lessons(std::make_shared<lessons::ActiveLessons>(app, auth, device_ids, push)),
      pipeline(std::make_shared<diag::PipelineStats>()),
      overlays(std::make_shared<overlay::Overlays>()),
      overlay_windows(std::make_shared<overlay::OverlayWindows>(app, app, overlays)),
      selected_display(std::make_shared<capture::SelectedDisplay>()),
      capturer(make_capturer(platform, selected_display, pipeline)),
      input(make_input(platform, pipeline)),
      consent(make_consent(app, auth, overlays)),
      room(make_room(platform, consent, input, capturer, selected_display, pipeline, overlay_windows, session_gate)),
      tray(tray::AppTray::create(*platform.tray, *platform.displays, *selected_display, app,
                                 tray_actions(app, consent, room, input, quitting))),
      updates(make_update_policy(app, platform, pending_update, consent, room, tray, quitting)),
      intellij_plugin(make_intellij_plugin(auth, options.intellij_plugin)) {}

async::Task<void> Services::end_signed_in_session() {
    // First: a push or a snapshot that asks to join while the room is left
    // below, or a join queued behind another, finds the gate shut.
    session_gate->end_begins();
    device_ids->paired.store(false);
    auto revoke = consent->revoke_control("logout");
    co_await std::move(revoke);
    auto leave = room->leave();
    co_await std::move(leave);
    {
        auto client = co_await push->client.lock();
        if (auto taken = std::exchange(*client, nullptr)) {
            auto stop_op = taken->stop();
            co_await std::move(stop_op);
        }
    }
    auth->feature_flags().set_code_tasks(false);
    auto end = auth::end_identity_session(*auth);
    co_await std::move(end);
    session_gate->end_finished();
}

void Services::stop() {
    quitting->store(true);
    // An install that is changing files ends first (within a bound).
    updates->wait_for_install();
    // The window loop has ended: nothing that waits for it may run here.
    // No key or button stays pressed on the desktop the student goes on using.
    async::block_on([](room::SharedInput input) -> async::Task<void> {
        auto held = co_await input->lock();
        (*held)->end_session();
    }(input));
    // A push loop still running would outlive the application it emits to.
    push->end_blocking();
}

}  // namespace tavrin::app
