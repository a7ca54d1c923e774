// Every long-lived object of the program, built once in dependency order
// from the shell and the platform, and the one place that ends them: the end
// of a signed-in session in the order logout needs, and the program's end.
#pragma once

#include <atomic>
#include <memory>

#include "auth/auth_service.h"
#include "auth/callback_server.h"
#include "capture/display.h"
#include "capture/frame_pump.h"
#include "consent/consent_manager.h"
#include "diag/pipeline_stats.h"
#include "diag/runner.h"
#include "input/desktop_injector.h"
#include "lessons/active_lessons.h"
#include "lib/core/session_gate.h"
#include "livekit/room.h"
#include "overlay/geometry.h"
#include "overlay/overlay_windows.h"
#include "platform/capture.h"
#include "platform/clipboard.h"
#include "platform/credential_store.h"
#include "platform/displays.h"
#include "platform/tray.h"
#include "plugin/intellij_plugin.h"
#include "push/client.h"
#include "push/coordinator_slot.h"
#include "push/device_id.h"
#include "room/room_manager.h"
#include "shell/app.h"
#include "tray/app_tray.h"
#include "update/pending_update.h"
#include "update/update_facility.h"
#include "update/update_policy.h"

namespace tavrin::app {

// The platform facilities the services run on; the executable gives the
// Linux ones, tests give doubles.
struct PlatformServices {
    std::shared_ptr<platform::CredentialStore> credentials;
    std::shared_ptr<platform::Displays> displays;
    std::shared_ptr<platform::ScreenCaptureLibrary> capture;
    input::DesktopInjector::Options input;           // the injector's engine and clipboard
    std::shared_ptr<platform::Clipboard> clipboard;  // the clipboard mirror's; null: not mirrored
    std::shared_ptr<livekit::RoomClient> rooms;
    std::shared_ptr<platform::Tray> tray;
    // The signed feed's updater and the installation of its artifacts.
    std::shared_ptr<update::UpdateFacility> updater;
};

// Time rules the program keeps at their defaults; tests shorten them.
struct ServiceOptions {
    push::PushTimings push;
    auth::CallbackOptions login_callback;
    lessons::PollWaits lesson_poll;
    // The IntelliJ plugin's feed and help addresses, limits and time-outs;
    // empty addresses: the built-in ones.
    plugin::PluginOptions intellij_plugin;
};

class Services {
public:
    // `app` must outlive the services. Fatal (panic) when an HTTP client of
    // the identity provider or of the consent calls cannot be built.
    Services(shell::App& app, PlatformServices platform, ServiceOptions options = {});
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;

    shell::App& app;
    const PlatformServices platform;
    const ServiceOptions options;

    // In the order they are built.
    // Closed from the start of a logout until the next sign-in: no room is
    // joined and no push channel starts for a session that has ended.
    const std::shared_ptr<SessionGate> session_gate;
    // Set once quitting has begun: no update cycle starts after it.
    const std::shared_ptr<std::atomic<bool>> quitting;
    const std::shared_ptr<auth::AuthService> auth;
    const std::shared_ptr<update::PendingUpdate> pending_update;
    const std::shared_ptr<diag::DiagRunner> diag;
    const std::shared_ptr<push::CoordinatorSlot> push;
    const std::shared_ptr<push::DeviceIdState> device_ids;
    const std::shared_ptr<lessons::ActiveLessons> lessons;
    const std::shared_ptr<diag::PipelineStats> pipeline;
    const std::shared_ptr<overlay::Overlays> overlays;
    const std::shared_ptr<overlay::OverlayWindows> overlay_windows;
    const std::shared_ptr<capture::SelectedDisplay> selected_display;
    const capture::SharedCapturer capturer;
    const room::SharedInput input;
    const std::shared_ptr<consent::ConsentManager> consent;
    const std::shared_ptr<room::RoomManager> room;
    const std::shared_ptr<tray::AppTray> tray;
    // The update policy: checks, installs and the cycle (its state is `pending_update`).
    const std::shared_ptr<update::UpdatePolicy> updates;
    const std::shared_ptr<plugin::IntellijPlugin> intellij_plugin;

    // Logout: the session gate closes (a join or a push start under way is
    // refused from here on), the device counts as not paired, then remote
    // control ends ("logout"), the media room is left and the push channel
    // ends (then the feature flag is cleared), then the identity provider's
    // session, the stored refresh token, "last_user" and the tokens; the
    // device id stays. The gate stays shut until the next sign-in. Never fails.
    async::Task<void> end_signed_in_session();

    // After the window loop has ended: held keys and buttons are released and
    // what runs in the background stops. Not on a runtime thread.
    void stop();
};

}  // namespace tavrin::app
