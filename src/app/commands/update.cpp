/*
 * Passes the page's update commands to the shared updater, awaits the operation and turns its
 * failure into the command's error.
 */
#include "app/commands/commands.h"
#include "update/update_policy.h"

namespace tavrin::app {

async::Task<CommandResult> cmd_check_for_update_now(Services& s, shell::json /*args*/) {
    auto op = s.updates->check_for_update(true);
    auto checked = co_await std::move(op);
    if (!checked) co_return checked.error();
    shell::json answer = shell::json::object();
    // The key is present even when the check finds no update; its value is then null, beside the
    // current version.
    answer["available"] = checked->available ? shell::json(*checked->available) : shell::json(nullptr);
    answer["current"] = checked->current;
    co_return answer;
}

async::Task<CommandResult> cmd_install_update(Services& s, shell::json /*args*/) {
    auto op = s.updates->install_pending_update(false);
    auto installed = co_await std::move(op);
    if (!installed) co_return installed.error();
    co_return shell::json(nullptr);
}

}  // namespace tavrin::app
