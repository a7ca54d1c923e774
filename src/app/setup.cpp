#include "app/setup.h"

#include <chrono>
#include <memory>

#include "auth/auth_service.h"
#include "push/slot.h"
#include "diag/runner.h"
#include "push/device_id.h"
#include "lessons/snapshot.h"
#include "app/states.h"
#include "lib/http/client.h"
#include "lib/http/insecure.h"
#include "lib/log/panic.h"
#include "platform/credential_store.h"

namespace tavrin::app {

Status setup_app(shell::App& app) {
    // Identity settings and the identity provider's own client (30 s per request).
    auto settings = auth::AuthSettings::from_env();
    http::warn_if_insecure(settings.keycloak_url);
    auto idp_client = http::Client::build({.total_timeout = std::chrono::seconds(30)});
    if (!idp_client) panic("failed to initialise the identity provider HTTP client: " + idp_client.error().text());
    auto store = platform::CredentialStore::create();

    auto auth = std::make_shared<auth::AuthService>(std::move(settings), *idp_client, store);
    auth->set_app(app);
    app.manage(auth);
    app.manage(std::make_shared<PendingUpdate>());
    // Diagnostics reporting starts off; the main window asks for its state.
    app.manage(std::make_shared<diag::DiagRunner>());
    std::optional<Uuid> device_id = load_device_id_at_start(store);
    app.manage(std::make_shared<push::CoordinatorSlot>());
    app.manage(std::make_shared<DeviceIdState>(device_id));

    // Consent manager, room manager, input handle and capturer join here, in
    // this order, with the listeners; the chosen display comes last.
    app.listen("coordinator:session_active",
               [&app](const shell::json& payload) { auto_join_on_session_active(app, payload); });
    app.manage(std::make_shared<SelectedDisplay>());
    return {};
}

}  // namespace tavrin::app
