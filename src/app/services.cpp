#include "app/services.h"

#include <chrono>
#include <utility>

#include "auth/logout.h"
#include "lib/http/client.h"
#include "lib/http/insecure.h"
#include "lib/log/panic.h"

namespace tavrin::app {
namespace {

std::shared_ptr<auth::AuthService> make_auth_service(shell::App& app, const PlatformServices& platform) {
    // Identity settings and the identity provider's own client (30 s per request).
    auto settings = auth::AuthSettings::from_env();
    http::warn_if_insecure(settings.keycloak_url);
    auto idp_client = http::Client::build({.total_timeout = std::chrono::seconds(30)});
    if (!idp_client) panic("failed to initialise the identity provider HTTP client: " + idp_client.error().text());
    auto auth = std::make_shared<auth::AuthService>(std::move(settings), *idp_client, platform.credentials);
    auth->attach(app, app);
    return auth;
}

}  // namespace

Services::Services(shell::App& app_, PlatformServices platform_, ServiceOptions options_)
    : app(app_),
      platform(std::move(platform_)),
      options(options_),
      auth(make_auth_service(app, platform)),
      pending_update(std::make_shared<PendingUpdate>()),
      // Diagnostics reporting starts off; the main window asks for its state.
      diag(std::make_shared<diag::DiagRunner>()),
      push(std::make_shared<push::CoordinatorSlot>()),
      device_ids(std::make_shared<push::DeviceIdState>(push::load_device_id_at_start(platform.credentials))),
      lessons(std::make_shared<lessons::ActiveLessons>(app, auth, device_ids, push)),
      pipeline(std::make_shared<diag::PipelineStats>()),
      overlays(std::make_shared<overlay::Overlays>()),
      selected_display(std::make_shared<capture::SelectedDisplay>()) {}

async::Task<void> Services::end_signed_in_session() {
    device_ids->paired.store(false);
    // Remote control ("logout") and the media room end here, in this order,
    // once they are part of the build.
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
}

void Services::stop() {
    // A push loop still running would outlive the application it emits to.
    if (auto held = push->client.try_lock(); held && **held) (**held)->end_blocking();
}

}  // namespace tavrin::app
