// Keeps the push client's lesson session cache in step with the platform's
// list of lessons active for this device, and the page commands on it.
#pragma once

#include <chrono>

#include "lib/async/runtime.h"
#include "shell/app.h"

namespace tavrin::app {

// One reconciliation; false only when the token, the request, the status or
// the body failed.
async::Task<bool> snapshot_reconcile(shell::App& app);

struct PollWaits {
    std::chrono::milliseconds normal{60'000};
    std::chrono::milliseconds max{300'000};
};
// The next wait after a reconciliation: `normal` after success, doubled up
// to `max` after a failure.
std::chrono::milliseconds next_poll_wait(std::chrono::milliseconds previous, bool ok, const PollWaits& waits);

// Runs snapshot_reconcile at once and then forever.
async::Task<void> active_lesson_poll_loop(shell::App& app, PollWaits waits = {});

// "coordinator:session_active" listener: a join request with "joinPolicy": "if_free".
void auto_join_on_session_active(shell::App& app, const shell::json& payload);

}  // namespace tavrin::app
