#include "app/tray_actions.h"

#include <algorithm>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "consent/commands.h"
#include "lib/async/channel.h"
#include "lib/async/runtime.h"
#include "lib/log/log.h"

namespace tavrin::app {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

async::Task<void> revoke_for_exit(std::shared_ptr<consent::ControlConsent> consent,
                                  std::shared_ptr<async::Channel<bool>> done) {
    auto revoke = consent->revoke_control("controllee_stopped");
    co_await std::move(revoke);
    done->try_send(true);
}

async::Task<void> leave_for_exit(std::shared_ptr<room::RoomManager> room, std::shared_ptr<async::Channel<bool>> done) {
    auto leave = room->leave();
    co_await std::move(leave);
    done->try_send(true);
}

}  // namespace

async::Task<void> end_control_for_exit(std::shared_ptr<consent::ControlConsent> consent,
                                       std::shared_ptr<room::RoomManager> room, room::SharedInput input,
                                       std::chrono::milliseconds limit) {
    // Tasks of their own, so that the wait below can give up on them: the
    // revoke may wait on a token refresh and on the platform, the room's
    // close has no limit of its own.
    auto done = std::make_shared<async::Channel<bool>>(2);
    async::spawn(revoke_for_exit(std::move(consent), done));
    async::spawn(leave_for_exit(std::move(room), done));
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (int ended = 0; ended < 2;) {
        const auto left = deadline - std::chrono::steady_clock::now();
        auto outcome = co_await (done->receive() || async::sleep_for(std::max(left, left.zero())));
        if (outcome.index() == 1) {
            log::warn(log::kLib, "zamykanie: koniec sterowania i wyjście z pokoju nie zdążyły — kończę mimo to",
                      {{"limit_ms", limit.count()}});
            break;
        }
        ++ended;
    }
    // No key or button the teacher pressed stays down on the desktop the
    // student goes on using.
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
                                std::shared_ptr<room::RoomManager> room, room::SharedInput input,
                                std::shared_ptr<std::atomic<bool>> quitting, int code) {
    // Before the revoke: its "consent:revoked" must not start an update.
    quitting->store(true);
    auto end = end_control_for_exit(std::move(consent), std::move(room), std::move(input));
    co_await std::move(end);
    app.exit(code);
}

}  // namespace

tray::TrayActions tray_actions(shell::App& app, std::shared_ptr<consent::ConsentManager> consent,
                               std::shared_ptr<room::RoomManager> room, room::SharedInput input,
                               std::shared_ptr<std::atomic<bool>> quitting) {
    tray::TrayActions actions;
    actions.pending_request = [consent] { return pending_of(consent); };
    actions.grant = [consent](std::string request_id) { return consent::grant_control(consent, std::move(request_id)); };
    actions.deny = [consent](std::string request_id) { return consent::deny_control(consent, std::move(request_id)); };
    actions.revoke_control = [consent](std::string reason) { return consent->revoke_control(std::move(reason)); };
    actions.select_display = [room](std::uint32_t display) { return select_on(room, display); };
    actions.exit_app = [&app, consent, room, input, quitting](int code) {
        async::spawn(end_then_exit(app, consent, room, input, quitting, code));
    };
    return actions;
}

}  // namespace tavrin::app
