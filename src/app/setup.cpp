/*
 * Makes the services reachable through the shell and puts up the tray as the last step. The
 * listeners are registered between the push states and the consent and room states, and that order
 * is part of the set-up.
 */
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
    register_listeners(services);
    app.manage(services->consent);
    app.manage(services->room);
    app.manage(services->input);
    app.manage(services->capturer);
    app.manage(services->selected_display);
    // The first tray: the idle icon and the menu without a pending request.
    if (auto tray = services->tray->build_first_tray(); !tray) return tray.error();
    return services;
}

}  // namespace tavrin::app
