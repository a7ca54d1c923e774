#include "room/room_manager.h"

#include "lib/core/heap.h"
#include "lib/log/log.h"
#include "room/data_messages.h"
#include "room/room_events.h"

namespace tavrin::room {
namespace {

constexpr std::string_view kTarget = "tavrin_desktop_lib::room::manager";

}  // namespace

std::shared_ptr<RoomManager> RoomManager::create(RoomDeps deps, RoomTimings timings) {
    return std::make_shared<RoomManager>(Private{}, std::move(deps), std::move(timings));
}

RoomManager::RoomManager(Private, RoomDeps deps, RoomTimings timings)
    : deps_(std::move(deps)),
      timings_(std::move(timings)),
      last_frame_(std::make_shared<async::AsyncLocked<std::optional<capture::CapturedFrame>>>()),
      display_(std::make_shared<capture::SharedDisplay>()),
      intake_(IntakeDeps{
          .consent = deps_.consent,
          .stats = deps_.stats,
          .input = deps_.input,
          .current_display = [this] { return current_display(); },
          .is_sharing = [this] { return is_sharing(); },
          .set_quality = [this](QualityLevel level) { return set_quality(level); },
          .record_injection = [this](std::int32_t x, std::int32_t y) { record_injection(x, y); },
          .report = [this](std::string reason) { return report_to_controller(std::move(reason)); },
      }) {}

async::Task<Status> RoomManager::join(std::string session_id, std::string url, std::string token, bool if_free) {
    auto self = shared_from_this();
    const auto pass = deps_.session->pass();
    if (!pass) co_return refuse_join(session_id);
    // Joins run one at a time, to the very end (including a resumed share).
    auto join_guard = co_await join_lock_.lock();
    if (!deps_.session->admits(*pass)) co_return refuse_join(session_id);

    if (if_free) {
        auto joined = co_await this->session_id();
        if (joined && *joined != session_id) {
            log::info(kTarget,
                      "join(if_free): jesteśmy w innej lekcji — tylko cache, o zmianie pokoju zdecyduje snapshot",
                      {{"pushed", log::cut_id(session_id)}, {"joined", log::cut_id(*joined)}});
            co_return Status{};
        }
    }

    bool connected = false;
    {
        auto guard = co_await room_lock_.lock();
        connected = room_ && room_->connection_state() != livekit::ConnectionState::Disconnected;
    }
    if (co_await this->session_id() == session_id && connected) {
        log::debug(kTarget, "join: już połączony — noop", {{"session_id", log::cut_id(session_id)}});
        co_return Status{};
    }

    bool had_room = false;
    {
        auto guard = co_await room_lock_.lock();
        had_room = room_ != nullptr;
    }
    if (had_room) {
        log::info(kTarget, "join: zmiana pokoju — zamykam poprzedni", {{"session_id", log::cut_id(session_id)}});
        co_await leave();
    }

    // A logout may have run while the previous room was left.
    if (!deps_.session->admits(*pass)) co_return refuse_join(session_id);
    log::info(kTarget, "joining LiveKit room (no publish yet)", {{"session_id", log::cut_id(session_id)}});
    auto connect = deps_.client->connect(std::move(url), std::move(token));
    auto connected_room = co_await std::move(connect);
    if (!connected_room) co_return Error("Room::connect: " + connected_room.error().text(), connected_room.error());
    std::shared_ptr<livekit::Room> room = std::move(connected_room.value());
    log::info(kTarget, "LiveKit room connected",
              {{"sid", log::cut_id(room->sid())}, {"name", log::cut_id(room->name())}});
    if (!deps_.session->admits(*pass)) {
        co_await room->close();
        co_return refuse_join(session_id);
    }

    const std::uint64_t generation = generation_.fetch_add(1) + 1;
    async::spawn(room_event_loop(internals(), session_id, room, generation));

    {
        auto capturer = co_await deps_.capturer->lock();
        set_current_display((*capturer)->display_info());
    }
    (void)co_await send_control_status(room, false);

    bool stored = false;
    {
        auto guard = co_await room_lock_.lock();
        // Checked again right before the room is stored: logout closes the
        // gate before its leave takes the room under this lock, so the room
        // is either refused here or left by that leave.
        if (deps_.session->admits(*pass)) {
            room_ = room;
            screen_published_on_room_ = false;
            auto joined = co_await session_id_.lock();
            *joined = session_id;
            stored = true;
        }
    }
    if (!stored) {
        co_await room->close();
        co_return refuse_join(session_id);
    }

    if (co_await deps_.consent->is_active_for(session_id)) {
        log::info(kTarget, "join: zgoda nalezy do tej lekcji — wznawiam udostepnianie ekranu");
        if (auto started = co_await start_screen_share(); !started) {
            log::error(kTarget, "join: wznowienie ekranu nieudane", {{"error", started.error().text()}});
        }
    }
    co_return Status{};
}

Status RoomManager::refuse_join(const std::string& session_id) {
    log::info(kTarget, "join: sesja ucznia zakończona (wylogowanie) — nie dołączam",
              {{"session_id", log::cut_id(session_id)}});
    return Status{};
}

async::Task<void> RoomManager::leave() { co_await leave_generation(std::nullopt); }

async::Task<void> RoomManager::end_connection(std::uint64_t generation) { co_await leave_generation(generation); }

// Without a number every generation matches. With 3 given and 4 current, the answer is false.
bool RoomManager::generation_is(std::optional<std::uint64_t> only_generation) const {
    return !only_generation || generation_.load() == *only_generation;
}

// With a generation, every step checks again that no newer connection was
// made meanwhile: an old connection's end never touches a newer room.
async::Task<void> RoomManager::leave_generation(std::optional<std::uint64_t> only_generation) {
    auto self = shared_from_this();
    co_await stop_share_generation(only_generation, false);
    if (!generation_is(only_generation)) co_return;
    co_await abort_task(clipboard_task_);

    std::shared_ptr<livekit::Room> room;
    {
        auto guard = co_await room_lock_.lock();
        // Checked again right before the room is taken; a join stores its
        // room under this lock after its generation was counted.
        if (!generation_is(only_generation)) co_return;
        {
            auto joined = co_await session_id_.lock();
            joined->reset();
        }
        room = std::exchange(room_, nullptr);
    }
    if (room) {
        log::info(kTarget, "leaving LiveKit room");
        co_await room->close();
        release_free_heap();  // what the room's connection held
    }
}

async::Task<void> RoomManager::leave_if_current(std::string session_id) {
    auto joined = co_await this->session_id();
    if (joined && *joined == session_id) {
        co_await leave();
        co_return;
    }
    log::info(kTarget, "leave_session: zakończona sesja to nie ta, w której jesteśmy — zostaję",
              {{"ended", log::cut_id(session_id)}, {"joined", log::cut_id(joined ? *joined : std::string("None"))}});
}

async::Task<std::optional<std::string>> RoomManager::session_id() {
    auto joined = co_await session_id_.lock();
    co_return *joined;
}

async::Task<HeldRoom> RoomManager::hold_room() {
    HeldRoom held;
    held.guard = co_await room_lock_.lock();
    held.room = room_;
    co_return held;
}

async::Task<std::string> RoomManager::connection_state() {
    // A share start holds room_lock_ during its whole publication, so an unlimited wait could hang
    // the caller.
    auto guard = co_await room_lock_.lock_for(timings_.busy_limit);
    if (!guard) co_return "busy";
    if (!room_) co_return "none";
    co_return std::string(livekit::to_string(room_->connection_state()));
}

capture::DisplayInfo RoomManager::current_display() const {
    std::lock_guard lock(display_->mu);
    return display_->info;
}

void RoomManager::set_current_display(const capture::DisplayInfo& display) {
    std::lock_guard lock(display_->mu);
    display_->info = display;
}

void RoomManager::sync_overlays(bool show) {
    // Calling an empty std::function would throw.
    if (!deps_.sync_overlays) return;
    deps_.sync_overlays(current_display(), show);
}

RecentInjections RoomManager::recent_injections() const {
    std::lock_guard lock(injected_mu_);
    return injected_;
}

void RoomManager::record_injection(std::int32_t x, std::int32_t y) {
    const std::uint64_t at = timings_.now_ms();
    std::lock_guard lock(injected_mu_);
    injected_.record(x, y, at);
}

// The slot is emptied under its lock and the task aborted afterwards, so a second call finds an
// empty handle. The task's end is not awaited.
async::Task<void> RoomManager::abort_task(async::AsyncLocked<async::TaskHandle>& slot) {
    async::TaskHandle handle;
    {
        auto held = co_await slot.lock();
        handle = std::exchange(*held, async::TaskHandle{});
    }
    handle.abort();
}

// The new handle is stored before the old task is aborted, so both tasks may overlap briefly.
async::Task<void> RoomManager::put_task(async::AsyncLocked<async::TaskHandle>& slot, async::TaskHandle handle) {
    async::TaskHandle previous;
    {
        auto held = co_await slot.lock();
        previous = std::exchange(*held, std::move(handle));
    }
    previous.abort();
}

// From here on is_sharing() is false, whether or not the track has been withdrawn from the room
// yet.
async::Task<std::optional<ScreenPublication>> RoomManager::take_publication() {
    auto held = co_await publication_.lock();
    co_return std::exchange(*held, std::nullopt);
}

async::Task<bool> RoomManager::is_sharing() {
    auto held = co_await publication_.lock();
    co_return held->has_value();
}

async::Task<QualityLevel> RoomManager::quality() {
    auto held = co_await quality_.lock();
    co_return *held;
}

async::Task<std::uint32_t> RoomManager::next_shared_seq() {
    auto counter = co_await seq_.lock();
    co_return next_seq(*counter);
}

}  // namespace tavrin::room
