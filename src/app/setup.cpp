#include "app/setup.h"

#include "app/listeners.h"

namespace tavrin::app {

Result<std::shared_ptr<Services>> setup_app(shell::App& app, PlatformServices platform, ServiceOptions options) {
    auto services = std::make_shared<Services>(app, std::move(platform), options);
    app.manage(services->auth);
    app.manage(services->pending_update);
    app.manage(services->diag);
    app.manage(services->push);
    app.manage(services->device_ids);
    // Consent manager, room manager, input handle and capturer join here, in
    // this order, after the listeners; the chosen display comes last.
    register_listeners(*services);
    app.manage(services->selected_display);
    return services;
}

}  // namespace tavrin::app
