#include "room/mirrors.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <cmath>

#include "lib/async/channel.h"
#include "lib/async/interval_timer.h"
#include "lib/core/utf8.h"
#include "lib/log/log.h"
#include "room/data_messages.h"
#include "room/room_manager.h"

namespace tavrin::room {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

constexpr std::string_view kTarget = "tavrin_desktop_lib::room::mirrors";
constexpr float kPointerStep = 0.0005f;

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

async::Task<void> send_pulse(std::shared_ptr<RoomInternals> m, std::shared_ptr<livekit::Room> room,
                             std::shared_ptr<async::Channel<Status>> done) {
    auto send = m->send_control_status(room, true);
    Status sent = co_await std::move(send);
    done->try_send(std::move(sent));
}

async::Task<void> pulse_pass(const std::shared_ptr<RoomInternals>& m) {
    if (!co_await m->is_sharing()) co_return;
    HeldRoom held = co_await m->hold_room();
    if (!held.room) co_return;
    const std::shared_ptr<livekit::Room>& room = held.room;

    // The send runs as a task of its own, so a data channel that never
    // answers can be abandoned.
    auto done = std::make_shared<async::Channel<Status>>(1);
    async::TaskHandle sending = async::spawn_abortable(send_pulse(m, room, done));
    auto outcome = co_await (done->receive() || async::sleep_for(m->timings().pulse_limit));
    if (outcome.index() == 0) {
        const std::optional<Status>& sent = std::get<0>(outcome);
        if (sent && !*sent) log::debug(kTarget, "puls control_status nieudany", {{"error", sent->error().text()}});
        co_return;
    }
    sending.abort();
    m->deps().stats->set_data_channel(diag::DataChannelState::Failed);
    if (auto held_back = m->pulse_timeout_throttle().allow()) {
        log::warn(kTarget, "puls control_status: kanał danych nie przyjął wiadomości w czasie",
                  {{"pominiete", *held_back}});
    }
}

struct PointerState {
    std::optional<std::pair<float, float>> last;  // last reported position
    std::uint32_t counter = 0;
};

async::Task<void> cursor_pass(RoomInternals& m, PointerState& state) {
    const consent::ConsentState consent = co_await m.deps().consent->current_state();
    if (!std::holds_alternative<consent::Active>(consent)) co_return;
    const capture::DisplayInfo display = m.current_display();
    if (display.width == 0 || display.height == 0) co_return;

    std::optional<platform::Point> pointer;
    {
        auto input = co_await m.deps().input->lock();
        input::InputInjector* injector = input->get();
        // The answer may take up to the input thread's reply limit: wait
        // for it off the runtime's threads.
        if (injector) pointer = co_await async::run_blocking([injector] { return injector->cursor_position(); });
    }
    if (!pointer) co_return;

    const std::int64_t dx = std::int64_t{pointer->x} - display.x;
    const std::int64_t dy = std::int64_t{pointer->y} - display.y;
    if (dx < 0 || dy < 0 || dx >= std::int64_t{display.width} || dy >= std::int64_t{display.height}) co_return;
    const float nx = static_cast<float>(dx) / static_cast<float>(display.width);
    const float ny = static_cast<float>(dy) / static_cast<float>(display.height);

    {
        const RecentInjections injected = m.recent_injections();
        if (injected.is_echo(pointer->x, pointer->y, m.timings().now_ms(),
                             echo_radius(display.width, display.height))) {
            // The teacher's own move: remembered, not reported.
            state.last = {nx, ny};
            co_return;
        }
    }
    if (state.last && std::fabs(nx - state.last->first) < kPointerStep &&
        std::fabs(ny - state.last->second) < kPointerStep) {
        co_return;
    }
    state.last = {nx, ny};
    const std::string message = write_cursor_pos(nx, ny, next_seq(state.counter), m.timings().now_ms());

    HeldRoom held = co_await m.hold_room();
    if (!held.room) co_return;
    auto publish = held.room->publish_data(bytes(message), livekit::DataKind::Lossy);
    (void)co_await std::move(publish);
}

struct ClipboardState {
    bool baseline_taken = false;
    std::optional<std::string> last_text;
};

async::Task<void> clipboard_pass(RoomInternals& m, ClipboardState& state) {
    std::optional<std::string> session = co_await m.session_id();
    if (!session) co_return;
    auto active = m.deps().consent->is_active_for(*session);
    if (!co_await std::move(active)) co_return;
    if (!m.deps().clipboard) co_return;

    auto read = async::run_blocking([clipboard = m.deps().clipboard] { return clipboard->read_text(); });
    Result<std::optional<std::string>> text = co_await std::move(read);
    std::optional<Error> failure;
    if (!text) {
        failure = text.error();
    } else if (!*text) {
        // A clipboard without text when sharing starts (nothing owns it,
        // or it holds no text form) is an empty baseline: the first text
        // copied afterwards is a change to send. A read that failed is
        // no baseline at all: text may have been there.
        if (!state.baseline_taken) {
            state.baseline_taken = true;
            state.last_text = std::string();
            co_return;
        }
        failure = Error("the clipboard holds no text");
    } else {
        std::string& t = **text;
        if (auto nul = t.find('\0'); nul != std::string::npos) t.resize(nul);
        if (!is_valid_utf8(t)) failure = Error("clipboard text is not valid UTF-8");
    }
    if (failure) {
        log::debug(kTarget, "clipboard: odczyt nieudany", {{"error", failure->text()}});
        co_return;
    }
    std::string current = std::move(**text);

    // What was on the clipboard when sharing started is never sent.
    if (!state.baseline_taken) {
        state.baseline_taken = true;
        state.last_text = std::move(current);
        co_return;
    }
    if (current.empty() || current == state.last_text) co_return;
    state.last_text = current;

    HeldRoom held = co_await m.hold_room();
    if (!held.room) co_return;  // dropped: it already counts as the last text
    log::info(kTarget, "clipboard: mirror ucznia → nauczyciel", {{"len", current.size()}});
    const std::uint32_t seq = co_await m.next_shared_seq();
    auto publish = held.room->publish_data(bytes(write_clipboard_changed(current, seq, m.timings().now_ms())),
                                            livekit::DataKind::Reliable);
    if (Status sent = co_await std::move(publish); !sent) {
        log::warn(kTarget, "clipboard: publikacja nieudana",
                  {{"error", "publish_data(clipboard): " + sent.error().text()}});
    }
}

}  // namespace

async::Task<void> control_status_pulse_task(std::shared_ptr<RoomInternals> manager) {
    async::IntervalTimer timer(manager->timings().pulse_period);
    for (;;) {
        co_await timer.tick();
        co_await pulse_pass(manager);
    }
}

async::Task<void> cursor_mirror_task(std::shared_ptr<RoomInternals> manager) {
    async::IntervalTimer timer(manager->timings().cursor_period);
    PointerState state;
    for (;;) {
        co_await timer.tick();
        co_await cursor_pass(*manager, state);
    }
}

async::Task<void> clipboard_mirror_task(std::shared_ptr<RoomInternals> manager) {
    ClipboardState state;
    for (;;) {
        co_await async::sleep_for(manager->timings().clipboard_period);
        co_await clipboard_pass(*manager, state);
    }
}

}  // namespace tavrin::room
