#include "app/commands/commands.h"
#include "diag/runner.h"

namespace tavrin::app {

CommandResult cmd_diag_state(Services& s, const CommandArgs&) {
    return shell::json(s.diag->status().to_json());
}

async::Task<CommandResult> cmd_stop_diagnostics(Services& s, shell::json) {
    auto stop = s.diag->stop_run("wyłączone przez ucznia");
    co_await std::move(stop);
    co_return shell::json(nullptr);
}

}  // namespace tavrin::app
