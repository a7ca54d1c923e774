/*
 * Passes the page's consent commands to the consent subsystem and waits for each to finish.
 * Granting and denying need a string requestId, and nothing is started without one.
 */
#include "app/commands/commands.h"
#include "consent/commands.h"

namespace tavrin::app {

async::Task<CommandResult> cmd_get_pending_consent(Services& s, shell::json /*args*/) {
    auto pending = consent::get_pending_consent(s.consent);
    co_return co_await std::move(pending);
}

async::Task<CommandResult> cmd_grant_control(Services& s, shell::json args) {
    // The temporary reader borrows args, which the coroutine holds by value; the string it returns
    // is a copy.
    auto request_id = CommandArgs("grant_control", args).string("requestId");
    if (!request_id) co_return request_id.error();
    auto grant = consent::grant_control(s.consent, std::move(*request_id));
    auto granted = co_await std::move(grant);
    if (!granted) co_return granted.error();
    co_return shell::json(nullptr);
}

async::Task<CommandResult> cmd_deny_control(Services& s, shell::json args) {
    auto request_id = CommandArgs("deny_control", args).string("requestId");
    if (!request_id) co_return request_id.error();
    auto deny = consent::deny_control(s.consent, std::move(*request_id));
    co_await std::move(deny);
    // Sent once the denial has finished; only an unreadable requestId gives an error.
    co_return shell::json(nullptr);
}

}  // namespace tavrin::app
