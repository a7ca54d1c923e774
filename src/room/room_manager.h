// The lesson's media room as this program takes part in it: joining and
// leaving, the screen share and its tasks, the controller's input intake and
// the status messages to the controller. One manager lives for the whole
// process, held by one shared handle; its room tasks keep clones of it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "capture/display.h"
#include "capture/frame_pump.h"
#include "consent/control_consent.h"
#include "diag/pipeline_stats.h"
#include "input/input_thread.h"
#include "lib/async/dedicated_thread.h"
#include "lib/async/mutex.h"
#include "lib/async/task_handle.h"
#include "lib/core/clock.h"
#include "lib/core/result.h"
#include "lib/core/session_gate.h"
#include "lib/log/throttle.h"
#include "livekit/room.h"
#include "platform/clipboard.h"
#include "room/quality.h"
#include "room/recent_injections.h"

namespace tavrin::room {

// The input thread's handle, shared with the rest of the program.
using SharedInput = std::shared_ptr<async::AsyncLocked<std::unique_ptr<input::InputInjector>>>;

// Shows (true) or hides the overlay windows on the given display. Must return
// at once; empty: there is no window system to show them on.
using OverlaySync = std::function<void(const capture::DisplayInfo& display, bool show)>;

// Everything the manager works with; each must outlive it.
struct RoomDeps {
    std::shared_ptr<consent::ControlConsent> consent;
    std::shared_ptr<livekit::RoomClient> client;
    SharedInput input;
    capture::SharedCapturer capturer;
    std::shared_ptr<capture::SelectedDisplay> selected_display;
    std::shared_ptr<diag::PipelineStats> stats;
    std::shared_ptr<platform::Clipboard> clipboard;  // null: the clipboard is not mirrored
    OverlaySync sync_overlays;
    // Closed by logout: no room is taken for a session that has ended.
    std::shared_ptr<const SessionGate> session = std::make_shared<SessionGate>();
};

// Time rules as parameters, so tests run them fast or without waiting.
struct RoomTimings {
    std::chrono::milliseconds busy_limit{300};
    std::chrono::milliseconds share_retry_step{700};  // pause after attempt n: n × step
    std::chrono::milliseconds pulse_period{2000};
    std::chrono::milliseconds pulse_limit{500};
    std::chrono::milliseconds cursor_period{40};
    std::chrono::milliseconds clipboard_period{700};
    std::chrono::milliseconds pump_error_pause{500};
    // The pause between share attempts.
    std::function<async::Task<void>(std::chrono::milliseconds)> pause = [](std::chrono::milliseconds d) {
        return async::sleep_for(d);
    };
    // Wall clock in ms since 1970: message stamps and the echo window.
    std::function<std::uint64_t()> now_ms = [] { return tavrin::now_ms(); };
};

// The screen track while it is published.
struct ScreenPublication {
    livekit::TrackPublication track;
    std::shared_ptr<livekit::VideoSource> source;
};

// How a share start ended without failing: shared (also when it already
// was), or not tried because control had ended meanwhile.
enum class ShareStart { Started, ConsentEnded };

// Sent as a "share_failed" reason when input injection lacks its permission.
extern const std::string_view kPermissionHint;

class RoomManager : public std::enable_shared_from_this<RoomManager> {
public:
    static std::shared_ptr<RoomManager> create(RoomDeps deps, RoomTimings timings = {});

    // --- room
    // Joins the lesson's room without publishing; resumes the share when the
    // consent already active belongs to this lesson. With `if_free`, a room of
    // another lesson is kept. Refused (success, nothing joined) once a logout
    // has begun since the call: checked on entry, right before connecting and
    // right before the room is stored.
    async::Task<Status> join(std::string session_id, std::string url, std::string token, bool if_free);
    // Stops sharing and leaves the room, if any. Harmless when not in a room.
    async::Task<void> leave();
    // Leaves only when `session_id` is the joined lesson.
    async::Task<void> leave_if_current(std::string session_id);
    // The joined lesson, if any.
    async::Task<std::optional<std::string>> session_id();
    // "none", "disconnected", "connected", "reconnecting", or "busy" when the
    // room could not be looked at within the busy limit.
    async::Task<std::string> connection_state();
    // Joins waiting in line behind the one that runs (for diagnostics and tests).
    std::size_t joins_in_line() const { return join_lock_.waiting(); }
    // Incremented for every successful connect.
    std::uint64_t generation() const { return generation_.load(); }

    capture::DisplayInfo current_display() const;
    void set_current_display(const capture::DisplayInfo& display);
    void sync_overlays(bool show);

    // --- screen share
    async::Task<bool> is_sharing();
    // Up to three attempts while control is Active; the error of the last
    // one when all fail.
    async::Task<Result<ShareStart>> start_screen_share();
    async::Task<void> stop_screen_share();
    // none: the primary display.
    async::Task<void> select_display(std::optional<std::uint32_t> display);
    // Takes no share lock of its own (callers may hold it).
    async::Task<void> restart_capture(std::string reason, bool keep_last_frame);
    // The teacher's restart of the picture: under the share lock, restarts the
    // capture (keeping the last frame) only while the screen of `session_id`
    // is shared. True when it restarted.
    async::Task<bool> restart_share_for(std::string session_id);
    async::Task<void> set_quality(QualityLevel level);
    async::Task<QualityLevel> quality();
    // Restarts the capture and publishes the screen track anew.
    async::Task<void> republish(std::string reason);

    // --- messages to the controller
    async::Task<Status> send_control_status(std::shared_ptr<livekit::Room> room, bool heartbeat);
    async::Task<void> send_share_failed(std::shared_ptr<livekit::Room> room, std::string reason);

    // A copy of the recent injections (for the pointer mirror and tests).
    RecentInjections recent_injections() const;

    RoomManager(RoomDeps deps, RoomTimings timings);  // use create()

private:
    friend class RoomEventLoop;
    friend struct Mirrors;

    // A join for a session that has ended: logged, nothing joined.
    static Status refuse_join(const std::string& session_id);
    async::Task<void> leave_generation(std::optional<std::uint64_t> only_generation);
    // `room_stays`: a stop that keeps the room (not a leave) renews its media
    // connection when the share published on it.
    async::Task<void> stop_share_generation(std::optional<std::uint64_t> only_generation, bool room_stays);
    bool generation_is(std::optional<std::uint64_t> only_generation) const;
    // The caller holds room_lock_.
    async::Task<Status> publish_screen_track(std::shared_ptr<livekit::Room> room);
    async::TaskHandle start_pump(std::uint32_t fps, std::shared_ptr<capture::VideoSink> sink, capture::I420Pair pair);
    // The frame pump's own thread, started with the first share.
    async::DedicatedThread& pump_thread();
    async::Task<void> unpublish_screen_tracks(std::shared_ptr<livekit::Room> room);
    // The caller holds room_lock_.
    void renew_media_connection(livekit::Room& room);
    async::Task<void> stop_capturer();
    async::Task<Status> start_capturer();
    // Logs why when it is not.
    async::Task<bool> consent_still_active();
    async::Task<void> abort_task(async::AsyncLocked<async::TaskHandle>& slot);
    async::Task<void> put_task(async::AsyncLocked<async::TaskHandle>& slot, async::TaskHandle handle);
    async::Task<std::optional<ScreenPublication>> take_publication();
    async::Task<std::uint32_t> next_shared_seq();
    void record_injection(std::int32_t x, std::int32_t y);

    const RoomDeps deps_;
    const RoomTimings timings_;

    async::AsyncMutex room_lock_;
    std::shared_ptr<livekit::Room> room_;  // under room_lock_
    // A screen track was published on room_'s media connection (under room_lock_).
    bool screen_published_on_room_ = false;
    async::AsyncLocked<std::optional<std::string>> session_id_;
    async::AsyncMutex join_lock_;
    async::AsyncLocked<std::uint32_t> seq_{0};
    async::AsyncLocked<std::optional<ScreenPublication>> publication_;
    async::AsyncLocked<async::TaskHandle> pump_task_;
    async::AsyncLocked<async::TaskHandle> cursor_task_;
    async::AsyncLocked<async::TaskHandle> pulse_task_;
    async::AsyncLocked<async::TaskHandle> clipboard_task_;
    async::AsyncLocked<QualityLevel> quality_{kDefaultQuality};
    capture::SharedLastFrame last_frame_;
    async::AsyncMutex share_lock_;
    std::shared_ptr<capture::SharedDisplay> display_;
    mutable std::mutex injected_mu_;
    RecentInjections injected_;
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<bool> permission_hint_sent_{false};

    // One per throttled warning.
    struct Throttles {
        log::LogThrottle consent_inactive;
        log::LogThrottle not_sharing;
        log::LogThrottle not_controller;
        log::LogThrottle screen_unknown;
        log::LogThrottle pulse_timeout;
    } throttles_;

    // Last, so it goes first: a pump still suspended there ends before the
    // state it points into.
    std::mutex pump_thread_mu_;
    std::unique_ptr<async::DedicatedThread> pump_thread_;
};

}  // namespace tavrin::room
