/*
 * Turns tray clicks into calls on the consent manager, the room manager and the shell. Each action
 * holds shared references to what it needs and returns a task or, for exit, starts one in the
 * background. Exit ends control, leaves the room and releases the input before the shell is told
 * to quit.
 */
#include "app/tray_actions.h"

#include "consent/commands.h"
#include "lib/async/runtime.h"

namespace tavrin::app {

async::Task<void> end_control_for_exit(std::shared_ptr<consent::ConsentManager> consent,
                                       std::shared_ptr<room::RoomManager> room, room::SharedInput input) {
    auto revoke = consent->revoke_control("controllee_stopped");
    co_await std::move(revoke);
    auto leave = room->leave();
    co_await std::move(leave);
    // Last on purpose: a key pressed while control was being revoked or the room left is released
    // too.
    auto held = co_await input->lock();
    (*held)->end_session();
}

namespace {

// Coroutines take their values as parameters: a capturing lambda's captures
// would not live in the coroutine frame.
async::Task<std::optional<tray::PendingRequest>> pending_of(std::shared_ptr<consent::ConsentManager> consent) {
    // The tray gets its own copy of the request id and the controller's name; no pending request
    // gives an empty result.
    auto pending = co_await consent->pending_request();
    if (!pending) co_return std::nullopt;
    co_return tray::PendingRequest{pending->request_id, pending->controller_name};
}

async::Task<void> select_on(std::shared_ptr<room::RoomManager> room, std::uint32_t display) {
    auto select = room->select_display(display);
    co_await std::move(select);
}

async::Task<void> end_then_exit(shell::App& app, std::shared_ptr<consent::ConsentManager> consent,
                                std::shared_ptr<room::RoomManager> room, room::SharedInput input, int code) {
    auto end = end_control_for_exit(std::move(consent), std::move(room), std::move(input));
    co_await std::move(end);
    // Reached only after the clean-up has finished. The shell is held by reference, so it must
    // outlive this task.
    app.exit(code);
}

}  // namespace

tray::TrayActions tray_actions(shell::App& app, std::shared_ptr<consent::ConsentManager> consent,
                               std::shared_ptr<room::RoomManager> room, room::SharedInput input) {
    tray::TrayActions actions;
    // The lambda is no coroutine itself: it passes a copy of the pointer to one, so the task stays
    // valid even if the action is destroyed first.
    actions.pending_request = [consent] { return pending_of(consent); };
    actions.grant = [consent](std::string request_id) { return consent::grant_control(consent, std::move(request_id)); };
    actions.deny = [consent](std::string request_id) { return consent::deny_control(consent, std::move(request_id)); };
    actions.revoke_control = [consent](std::string reason) { return consent->revoke_control(std::move(reason)); };
    actions.select_display = [room](std::uint32_t display) { return select_on(room, display); };
    // Returns at once, and the exit follows when the spawned task is done. The pointers are copied
    // and not moved, so the action can be called again.
    actions.exit_app = [&app, consent, room, input](int code) {
        async::spawn(end_then_exit(app, consent, room, input, code));
    };
    return actions;
}

}  // namespace tavrin::app
