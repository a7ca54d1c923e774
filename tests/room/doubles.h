// Doubles for the room manager's collaborators, and one harness that builds
// a manager over them with a fixed wall clock and share-retry pauses that
// are recorded instead of waited.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/screen_capturer.h"
#include "consent/control_consent.h"
#include "input/input_thread.h"
#include "lib/async/block_on.h"
#include "lib/async/channel.h"
#include "livekit/fake_room.h"
#include "platform/clipboard.h"
#include "room/room_manager.h"

namespace tavrin::room::testing {

class FakeConsent final : public consent::ControlConsent {
public:
    void set(consent::ConsentState state) {
        std::lock_guard lock(mu_);
        state_ = std::move(state);
    }
    // Active for `lesson`, controlled by "teacher-1".
    void activate(std::string lesson) { set(consent::Active{"cs-1", "req-1", "teacher-1", std::move(lesson)}); }

    async::Task<consent::ConsentState> current_state() override {
        ++state_reads_;
        co_return get();
    }
    async::Task<bool> is_active_for(std::string session_id) override {
        ++active_checks_;
        auto state = get();
        auto* active = std::get_if<consent::Active>(&state);
        co_return active && active->session_id == session_id;
    }
    async::Task<void> revoke_control(std::string reason) override {
        std::lock_guard lock(mu_);
        revokes_.push_back(std::move(reason));
        state_ = consent::Idle{};
        co_return;
    }
    async::Task<bool> revoke_control_session(std::string control_session_id, std::string reason) override {
        std::lock_guard lock(mu_);
        const auto* active = std::get_if<consent::Active>(&state_);
        if (!active || active->control_session_id != control_session_id) co_return false;
        revokes_.push_back(std::move(reason));
        state_ = consent::Idle{};
        co_return true;
    }
    void emit_screen_sharing(bool sharing) override {
        std::lock_guard lock(mu_);
        sharing_events_.push_back(sharing);
    }

    int active_checks() const { return active_checks_.load(); }
    int state_reads() const { return state_reads_.load(); }
    consent::ConsentState state() const { return get(); }
    std::vector<std::string> revokes() const {
        std::lock_guard lock(mu_);
        return revokes_;
    }
    std::vector<bool> sharing_events() const {
        std::lock_guard lock(mu_);
        return sharing_events_;
    }

private:
    consent::ConsentState get() const {
        std::lock_guard lock(mu_);
        return state_;
    }
    mutable std::mutex mu_;
    consent::ConsentState state_ = consent::Idle{};
    std::vector<std::string> revokes_;
    std::vector<bool> sharing_events_;
    std::atomic<int> active_checks_{0};
    std::atomic<int> state_reads_{0};
};

// A clipboard whose reads are counted; none is "holds no text". Reads can be
// made to fail while the text stays on it.
class CountingClipboard final : public platform::Clipboard {
public:
    void set(std::optional<std::string> text) {
        std::lock_guard lock(mu_);
        text_ = std::move(text);
    }
    void fail_reads(std::optional<std::string> error) {
        std::lock_guard lock(mu_);
        read_error_ = std::move(error);
    }
    int reads() const { return reads_.load(); }
    Result<std::optional<std::string>> read_text() override {
        ++reads_;
        std::lock_guard lock(mu_);
        if (read_error_) return make_error(*read_error_);
        return text_;
    }
    Status write_text(const std::string& utf8) override {
        set(utf8);
        return {};
    }

private:
    mutable std::mutex mu_;
    std::optional<std::string> text_;
    std::optional<std::string> read_error_;
    std::atomic<int> reads_{0};
};

// Starts (or fails to, as told), counts starts and stops, and hands out the
// frames a test feeds it.
class FakeCapturer final : public capture::ScreenCapturer {
public:
    explicit FakeCapturer(capture::DisplayInfo display) : display_(std::move(display)) {}

    void fail_next_starts(std::vector<std::string> errors) {
        std::lock_guard lock(mu_);
        for (auto& e : errors) start_failures_.push_back(std::move(e));
    }
    void set_display(capture::DisplayInfo display) {
        std::lock_guard lock(mu_);
        display_ = std::move(display);
    }
    // Runs inside every start, with the start's number (from 1).
    void on_start(std::function<void(int)> hook) {
        std::lock_guard lock(mu_);
        on_start_ = std::move(hook);
    }
    void feed(capture::CapturedFrame frame) { frames_.try_send(std::move(frame)); }
    int starts() const { return starts_.load(); }
    int stops() const { return stops_.load(); }

    async::Task<Status> start(std::uint32_t fps) override {
        last_fps_ = fps;
        const int number = ++starts_;
        std::lock_guard lock(mu_);
        if (on_start_) on_start_(number);
        if (!start_failures_.empty()) {
            std::string error = std::move(start_failures_.front());
            start_failures_.pop_front();
            co_return Error(std::move(error));
        }
        co_return Status{};
    }
    async::Task<Result<capture::CapturedFrame>> next_frame() override {
        auto frame = co_await frames_.receive();
        if (!frame) co_return Error("frame channel closed");
        co_return std::move(*frame);
    }
    async::Task<void> stop() override {
        ++stops_;
        co_return;
    }
    capture::DisplayInfo display_info() const override {
        std::lock_guard lock(mu_);
        return display_;
    }
    std::uint32_t last_fps() const { return last_fps_.load(); }

private:
    mutable std::mutex mu_;
    capture::DisplayInfo display_;
    std::deque<std::string> start_failures_;
    std::function<void(int)> on_start_;
    async::Channel<capture::CapturedFrame> frames_{8};
    std::atomic<int> starts_{0};
    std::atomic<int> stops_{0};
    std::atomic<std::uint32_t> last_fps_{0};
};

class FakeInput final : public input::InputInjector {
public:
    // Keeps the event's kind by name together with the rectangle it was aimed at, which is what
    // tests compare; the rest of the event is not stored.
    struct Injected {
        std::string kind;
        input::DisplayRect rect;
    };

    Status inject(const input::InputEvent& event, const input::DisplayRect& rect) override {
        std::lock_guard lock(mu_);
        injected_.push_back({std::string(input::kind_name(event)), rect});
        // Raised after the entry is stored and under the same lock, so a test that has seen
        // injected_count() reach n finds at least n entries in injected().
        ++injected_count_;
        return {};
    }
    std::optional<platform::Point> cursor_position() override {
        // Counts queries even while no cursor position is set, so a test can tell whether the
        // manager asked at all.
        ++cursor_queries_;
        std::lock_guard lock(mu_);
        return cursor_;
    }
    // Leaves the recorded injections in place, so they can still be examined after a session has
    // ended.
    void end_session() override { ++end_sessions_; }
    bool permission_missing() override { return permission_missing_.load(); }

    void set_cursor(std::optional<platform::Point> at) {
        std::lock_guard lock(mu_);
        cursor_ = at;
    }
    void set_permission_missing(bool missing) { permission_missing_ = missing; }
    std::vector<Injected> injected() const {
        std::lock_guard lock(mu_);
        return injected_;
    }
    int end_sessions() const { return end_sessions_.load(); }
    int cursor_queries() const { return cursor_queries_.load(); }
    std::size_t injected_count() const { return injected_count_.load(); }

private:
    mutable std::mutex mu_;
    std::vector<Injected> injected_;
    std::optional<platform::Point> cursor_;
    std::atomic<int> end_sessions_{0};
    std::atomic<int> cursor_queries_{0};
    std::atomic<std::size_t> injected_count_{0};
    std::atomic<bool> permission_missing_{false};
};

// A room whose publications and data packets can be held at a gate, for the
// paths that must not wait on a stalled room.
class GatedRoom final : public livekit::Room {
public:
    // The inner room is shared, so a test can look at it through inner() while the manager uses
    // this wrapper.
    explicit GatedRoom(std::shared_ptr<livekit::FakeRoom> inner) : inner_(std::move(inner)) {}

    // A held call polls this flag every 10 ms, so letting go takes effect within about one such
    // step. Calls that have already passed the gate are not stopped by a later hold.
    void hold_publish(bool hold) { hold_publish_ = hold; }
    // Events wait in the room until released.
    void hold_events(bool hold) { hold_events_ = hold; }
    void hold_data(bool hold) { hold_data_ = hold; }
    livekit::FakeRoom& inner() { return *inner_; }

    async::Task<std::optional<livekit::RoomEvent>> next_event() override {
        while (hold_events_) co_await async::sleep_for(std::chrono::milliseconds(10));
        auto op = inner_->next_event();
        co_return co_await std::move(op);
    }
    livekit::ConnectionState connection_state() const override { return inner_->connection_state(); }
    std::string sid() const override { return inner_->sid(); }
    std::string name() const override { return inner_->name(); }
    std::string local_identity() const override { return inner_->local_identity(); }
    async::Task<Result<livekit::TrackPublication>> publish_video_track(std::shared_ptr<livekit::VideoSource> source,
                                                                       std::string track_name,
                                                                       livekit::TrackPublishOptions options) override {
        while (hold_publish_) co_await async::sleep_for(std::chrono::milliseconds(10));
        auto op = inner_->publish_video_track(std::move(source), std::move(track_name), std::move(options));
        co_return co_await std::move(op);
    }
    async::Task<Status> unpublish_track(std::string sid) override { return inner_->unpublish_track(std::move(sid)); }
    std::vector<livekit::TrackPublication> local_publications() const override {
        return inner_->local_publications();
    }
    async::Task<Status> publish_data(std::vector<std::uint8_t> payload, livekit::DataKind kind,
                                     std::optional<std::string> topic) override {
        if (hold_data_) {
            ++held_data_;
            while (hold_data_) co_await async::sleep_for(std::chrono::milliseconds(5));
        }
        auto op = inner_->publish_data(std::move(payload), kind, std::move(topic));
        co_return co_await std::move(op);
    }
    Status renew_media_connection() override { return inner_->renew_media_connection(); }
    async::Task<void> close() override {
        while (hold_close_) co_await async::sleep_for(std::chrono::milliseconds(5));
        auto op = inner_->close();
        co_await std::move(op);
    }
    // A close waits until released: a room that does not answer.
    void hold_close(bool hold) { hold_close_ = hold; }

    int held_data() const { return held_data_.load(); }

private:
    std::shared_ptr<livekit::FakeRoom> inner_;
    std::atomic<bool> hold_publish_{false};
    std::atomic<bool> hold_data_{false};
    std::atomic<bool> hold_events_{false};
    std::atomic<bool> hold_close_{false};
    std::atomic<int> held_data_{0};
};

// Hands out GatedRooms over fresh FakeRooms, or connect errors when told.
class GatedRoomClient final : public livekit::RoomClient {
public:
    // Rooms made from now on start with their events held.
    void hold_new_rooms(bool hold) { hold_new_rooms_ = hold; }
    // Connects wait (counted at once) until released.
    void hold_connects(bool hold) { hold_connects_ = hold; }
    void fail_next_connect(std::string error) {
        std::lock_guard lock(mu_);
        failures_.push_back(std::move(error));
    }
    std::vector<std::shared_ptr<GatedRoom>> rooms() const {
        std::lock_guard lock(mu_);
        return rooms_;
    }
    std::shared_ptr<GatedRoom> room(std::size_t i) const { return rooms().at(i); }
    std::size_t connects() const { return connects_.load(); }
    std::vector<std::shared_ptr<livekit::FakeVideoSource>> sources() const { return inner_.sources(); }

    async::Task<Result<std::shared_ptr<livekit::Room>>> connect(std::string, std::string) override {
        ++connects_;
        while (hold_connects_) co_await async::sleep_for(std::chrono::milliseconds(5));
        std::lock_guard lock(mu_);
        if (!failures_.empty()) {
            std::string error = std::move(failures_.front());
            failures_.pop_front();
            co_return Error(std::move(error));
        }
        auto fake = std::make_shared<livekit::FakeRoom>("lesson-room", "RM_" + std::to_string(rooms_.size() + 1),
                                                        "student");
        auto room = std::make_shared<GatedRoom>(fake);
        room->hold_events(hold_new_rooms_);
        rooms_.push_back(room);
        co_return std::shared_ptr<livekit::Room>(room);
    }
    Result<std::shared_ptr<livekit::VideoSource>> create_screen_source(std::uint32_t w, std::uint32_t h) override {
        return inner_.create_screen_source(w, h);
    }

private:
    mutable std::mutex mu_;
    std::deque<std::string> failures_;
    std::vector<std::shared_ptr<GatedRoom>> rooms_;
    std::atomic<std::size_t> connects_{0};
    std::atomic<bool> hold_new_rooms_{false};
    std::atomic<bool> hold_connects_{false};
    livekit::FakeRoomClient inner_;
};

inline capture::DisplayInfo test_display() { return {"Ekran 1", 0, 0, 1920, 1080, 1, true}; }

// The time in milliseconds that the harness clock reports until a test stores another value in
// `seen->now`.
inline constexpr std::uint64_t kNow = 1'700'000'000'000;

struct Harness {
    explicit Harness(RoomTimings timings = fast_timings()) {
        auto capturer_box = std::make_unique<FakeCapturer>(test_display());
        capturer = capturer_box.get();
        auto input_box = std::make_unique<FakeInput>();
        input = input_box.get();
        // The manager's tasks may outlive the harness by a little: what they
        // call back into is shared with them.
        timings.pause = [seen = seen](std::chrono::milliseconds d) -> async::Task<void> {
            std::lock_guard lock(seen->mu);
            seen->pauses.push_back(d);
            co_return;
        };
        timings.now_ms = [seen = seen] { return seen->now.load(); };
        RoomDeps deps;
        deps.consent = consent;
        deps.client = client;
        input_handle = std::make_shared<async::AsyncLocked<std::unique_ptr<input::InputInjector>>>(std::move(input_box));
        deps.input = input_handle;
        deps.capturer =
            std::make_shared<async::AsyncLocked<std::unique_ptr<capture::ScreenCapturer>>>(std::move(capturer_box));
        deps.selected_display = selected;
        deps.stats = stats;
        deps.clipboard = clipboard;
        deps.sync_overlays = [seen = seen](const capture::DisplayInfo& display, bool show) {
            std::lock_guard lock(seen->mu);
            seen->overlays.emplace_back(display, show);
        };
        deps.session = gate;
        manager = RoomManager::create(std::move(deps), std::move(timings));
    }
    ~Harness() { async::block_on(manager->leave()); }

    // Slow periodic tasks, so tests see only what they trigger.
    static RoomTimings fast_timings() {
        RoomTimings t;
        // An hour is far longer than a test runs, so these periods do not come round by
        // themselves. Timings not set here keep their RoomTimings defaults.
        t.pulse_period = std::chrono::hours(1);
        t.cursor_period = std::chrono::hours(1);
        t.clipboard_period = std::chrono::hours(1);
        return t;
    }

    Status join(std::string lesson, bool if_free = false) {
        return async::block_on(manager->join(std::move(lesson), "wss://media.example", "room-token", if_free));
    }
    // Joined to `lesson` and sharing under its Active consent.
    void share(std::string lesson = "lesson-1") {
        // Consent has to be Active for the same lesson before the join, since sharing is expected
        // as soon as join() returns.
        consent->activate(lesson);
        // A failed ASSERT returns from this helper only. The test is marked as failed but carries
        // on after the share() call.
        ASSERT_TRUE(join(lesson).ok());
        ASSERT_TRUE(async::block_on(manager->is_sharing()));
    }
    bool sharing() { return async::block_on(manager->is_sharing()); }

    std::shared_ptr<FakeConsent> consent = std::make_shared<FakeConsent>();
    std::shared_ptr<GatedRoomClient> client = std::make_shared<GatedRoomClient>();
    std::shared_ptr<capture::SelectedDisplay> selected = std::make_shared<capture::SelectedDisplay>();
    std::shared_ptr<diag::PipelineStats> stats = std::make_shared<diag::PipelineStats>();
    std::shared_ptr<CountingClipboard> clipboard = std::make_shared<CountingClipboard>();
    std::shared_ptr<SessionGate> gate = std::make_shared<SessionGate>();
    struct Seen {
        std::atomic<std::uint64_t> now{kNow};
        std::mutex mu;
        std::vector<std::chrono::milliseconds> pauses;
        std::vector<std::pair<capture::DisplayInfo, bool>> overlays;
    };
    std::vector<std::chrono::milliseconds> pauses() {
        std::lock_guard lock(seen->mu);
        return seen->pauses;
    }
    std::vector<bool> overlay_shows() {
        std::lock_guard lock(seen->mu);
        std::vector<bool> out;
        for (auto& o : seen->overlays) out.push_back(o.second);
        return out;
    }

    std::shared_ptr<Seen> seen = std::make_shared<Seen>();
    FakeCapturer* capturer = nullptr;
    FakeInput* input = nullptr;
    SharedInput input_handle;
    std::shared_ptr<RoomManager> manager;
};

inline std::vector<std::string> texts(const std::vector<livekit::FakeRoom::SentData>& sent) {
    std::vector<std::string> out;
    // Copies the payload bytes unchanged into a string, so messages can be compared as text.
    for (const auto& s : sent) out.emplace_back(s.payload.begin(), s.payload.end());
    return out;
}

// The data messages of kind "t" that a room received.
inline std::vector<std::string> messages_of(livekit::FakeRoom& room, std::string_view kind) {
    std::vector<std::string> out;
    // The tag includes the closing quote, so a kind that is merely the beginning of a longer one
    // does not match. It relies on "t" being the first member and on there being no spaces.
    const std::string tag = "{\"t\":\"" + std::string(kind) + "\"";
    for (auto& text : texts(room.sent_data())) {
        // rfind with position 0 looks at the start of the text alone, which makes this a prefix
        // test.
        if (text.rfind(tag, 0) == 0) out.push_back(text);
    }
    return out;
}

// The default sender is the controller that FakeConsent::activate() names, so a message built
// without a sender comes from the teacher who holds control.
inline livekit::DataReceived data(std::string payload, std::string sender = "teacher-1") {
    return {std::vector<std::uint8_t>(payload.begin(), payload.end()), std::move(sender), std::nullopt,
            livekit::DataKind::Reliable};
}

}  // namespace tavrin::room::testing
