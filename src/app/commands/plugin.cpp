/*
 * Reports the IntelliJ plugin's status and installs it, waiting for the plugin service each time.
 */
#include "app/commands/commands.h"
#include "plugin/intellij_plugin.h"

namespace tavrin::app {

async::Task<CommandResult> cmd_intellij_plugin_status(Services& s, shell::json /*args*/) {
    auto op = s.intellij_plugin->status();
    auto status = co_await std::move(op);
    // No status is a normal answer for the page, not an error.
    if (!status) co_return shell::json(nullptr);
    co_return plugin::status_json(*status);
}

async::Task<CommandResult> cmd_install_intellij_plugin(Services& s, shell::json args) {
    CommandArgs reader("install_intellij_plugin", args);
    auto paths = reader.string_list("paths");
    if (!paths) co_return paths.error();
    // An empty list passes the reader, so install can be called with no paths.
    auto op = s.intellij_plugin->install(std::move(*paths));
    auto installed = co_await std::move(op);
    if (!installed) co_return installed.error();
    co_return plugin::install_result_json(installed->restart_required, installed->version);
}

}  // namespace tavrin::app
