/*
 * Lists, joins and leaves lessons through the lessons service. Joining is awaited and its failure
 * reaches the page.
 */
#include "app/commands/commands.h"

namespace tavrin::app {

async::Task<CommandResult> cmd_list_sessions(Services& s, shell::json /*args*/) {
    auto op = s.lessons->listed();
    auto lessons = co_await std::move(op);
    // Starts as an array, so that no lessons gives [] and not null.
    shell::json out = shell::json::array();
    for (const auto& record : lessons) out.push_back(lessons::session_json(record));
    co_return out;
}

async::Task<CommandResult> cmd_join_session(Services& s, shell::json args) {
    auto id = CommandArgs("join_session", args).string("sessionId");
    if (!id) co_return id.error();
    auto op = s.lessons->request_join(*id);
    if (auto st = co_await std::move(op); !st) co_return st.error();
    co_return shell::json(nullptr);
}

async::Task<CommandResult> cmd_leave_session(Services& s, shell::json args) {
    auto id = CommandArgs("leave_session", args).string("sessionId");
    if (!id) co_return id.error();
    // Nothing is awaited here: the null answer says that leaving was requested, not that it is
    // complete.
    s.lessons->request_leave(*id);
    co_return shell::json(nullptr);
}

}  // namespace tavrin::app
