// Every long-lived object of the program, built once in dependency order
// from the shell and the platform, and the one place that ends them: the end
// of a signed-in session in the order logout needs, and the program's end.
#pragma once

#include <memory>

#include "app/states.h"
#include "auth/auth_service.h"
#include "auth/callback_server.h"
#include "capture/display.h"
#include "diag/pipeline_stats.h"
#include "diag/runner.h"
#include "lessons/active_lessons.h"
#include "overlay/geometry.h"
#include "platform/credential_store.h"
#include "push/client.h"
#include "push/device_id.h"
#include "push/coordinator_slot.h"
#include "shell/app.h"

namespace tavrin::app {

// The platform facilities the services run on; the executable gives the
// Linux ones, tests give doubles.
struct PlatformServices {
    std::shared_ptr<platform::CredentialStore> credentials;
};

// Time rules the program keeps at their defaults; tests shorten them.
struct ServiceOptions {
    push::PushTimings push;
    auth::CallbackOptions login_callback;
    lessons::PollWaits lesson_poll;
};

class Services {
public:
    // `app` must outlive the services. Fatal (panic) when the identity
    // provider's HTTP client cannot be built.
    Services(shell::App& app, PlatformServices platform, ServiceOptions options = {});
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;

    shell::App& app;
    const PlatformServices platform;
    const ServiceOptions options;

    // In the order they are built.
    const std::shared_ptr<auth::AuthService> auth;
    const std::shared_ptr<PendingUpdate> pending_update;
    const std::shared_ptr<diag::DiagRunner> diag;
    const std::shared_ptr<push::CoordinatorSlot> push;
    const std::shared_ptr<push::DeviceIdState> device_ids;
    const std::shared_ptr<lessons::ActiveLessons> lessons;
    const std::shared_ptr<diag::PipelineStats> pipeline;
    const std::shared_ptr<overlay::Overlays> overlays;
    const std::shared_ptr<capture::SelectedDisplay> selected_display;

    // Logout: the device counts as not paired, then remote control, the media
    // room and the push channel end (then the feature flag is cleared), then
    // the identity provider's session, the stored refresh token, "last_user"
    // and the tokens; the device id stays. Never fails.
    async::Task<void> end_signed_in_session();

    // The program's end: what runs in the background stops, in reverse order
    // of building. Not on a runtime thread.
    void stop();
};

}  // namespace tavrin::app
