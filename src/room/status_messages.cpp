// The manager's senders of status and failure messages.
#include "room/data_messages.h"
#include "room/room_manager.h"

namespace tavrin::room {
namespace {

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace

// Takes no room_lock_ and uses the room it is given: join() calls it before room_ is set, and the
// share code while holding that lock.
async::Task<Status> RoomManager::send_control_status(std::shared_ptr<livekit::Room> room, bool heartbeat) {
    const consent::ConsentState state = co_await deps_.consent->current_state();
    const capture::DisplayInfo display = current_display();

    ControlStatus status;
    status.active = std::holds_alternative<consent::Active>(state);
    status.screen_width = display.width;
    status.screen_height = display.height;
    // Drawn before sending, so a failed message uses up its number and the receiver may see a gap.
    status.seq = co_await next_shared_seq();
    if (!display.name.empty()) status.display = capture::display_label(display);
    status.heartbeat = heartbeat;
    status.frames_captured = deps_.stats->frames_captured.load(std::memory_order_relaxed);
    status.ts = timings_.now_ms();

    auto publish = room->publish_data(bytes(write_control_status(status)), livekit::DataKind::Reliable);
    Status sent = co_await std::move(publish);
    // The stats follow the latest status message: a failure marks the channel failed, and the next
    // success marks it open again.
    if (!sent) {
        deps_.stats->set_data_channel(diag::DataChannelState::Failed);
        co_return Error("publish_data: " + sent.error().text(), sent.error());
    }
    deps_.stats->set_data_channel(diag::DataChannelState::Open);
    co_return Status{};
}

// A failed send is dropped: it is neither returned nor recorded in the stats, so callers cannot
// tell whether the reason arrived.
async::Task<void> RoomManager::send_share_failed(std::shared_ptr<livekit::Room> room, std::string reason) {
    auto publish =
        room->publish_data(bytes(write_share_failed(reason, timings_.now_ms())), livekit::DataKind::Reliable);
    (void)co_await std::move(publish);
}

async::Task<void> RoomManager::report_to_controller(std::string reason) {
    HeldRoom held = co_await hold_room();
    if (held.room) co_await send_share_failed(held.room, std::move(reason));
}

}  // namespace tavrin::room
