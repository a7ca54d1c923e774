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
#include "lib/async/dedicated_thread.h"
#include "lib/async/mutex.h"
#include "lib/async/task_handle.h"
#include "lib/core/clock.h"
#include "lib/core/result.h"
#include "lib/core/session_gate.h"
#include "livekit/room.h"
#include "platform/clipboard.h"
#include "room/controller_intake.h"
#include "room/quality.h"
#include "room/recent_injections.h"
#include "room/room_internal.h"

namespace tavrin::room {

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

// The room's own tasks reach the rest of the manager through RoomInternals,
// privately inherited: the program outside src/room cannot.
class RoomManager final : public std::enable_shared_from_this<RoomManager>, private RoomInternals {
    struct Private {
        explicit Private() = default;
    };

public:
    static std::shared_ptr<RoomManager> create(RoomDeps deps, RoomTimings timings = {});
    RoomManager(Private, RoomDeps deps, RoomTimings timings);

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
    async::Task<std::optional<std::string>> session_id() override;
    // "none", "disconnected", "connected", "reconnecting", or "busy" when the
    // room could not be looked at within the busy limit.
    async::Task<std::string> connection_state();
    // Joins waiting in line behind the one that runs (for diagnostics and tests).
    std::size_t joins_in_line() const { return join_lock_.waiting(); }
    // Incremented for every successful connect.
    std::uint64_t generation() const override { return generation_.load(); }

    capture::DisplayInfo current_display() const override;
    void set_current_display(const capture::DisplayInfo& display);

    // --- screen share
    async::Task<bool> is_sharing() override;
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

    // A copy of the recent injections (for the pointer mirror and tests).
    RecentInjections recent_injections() const override;

private:
    // How one caller's republish differs from the others'.
    struct RepublishWay {
        std::string_view target;
        // Appended to "republikacja po " in the controller's "share_failed".
        std::string reason;
        // Logged as `why` on every line.
        bool reason_logged = true;
        std::string_view capture_failed;
        std::string_view published;
        std::string_view publish_failed;
        // A "control_status" follows a successful publication.
        bool send_status = true;
    };

    // --- RoomInternals
    async::Task<void> check_after_reconnect(std::uint64_t generation) override;
    async::Task<void> end_connection(std::uint64_t generation) override;
    ControllerIntake& intake() override { return intake_; }
    const RoomDeps& deps() const override { return deps_; }
    const RoomTimings& timings() const override { return timings_; }
    async::Task<HeldRoom> hold_room() override;
    async::Task<Status> send_control_status(std::shared_ptr<livekit::Room> room, bool heartbeat) override;
    async::Task<std::uint32_t> next_shared_seq() override;
    log::LogThrottle& pulse_timeout_throttle() override { return pulse_timeout_; }

    // This manager as its own tasks see it.
    std::shared_ptr<RoomInternals> internals() { return std::shared_ptr<RoomInternals>(shared_from_this(), this); }
    // Shows or hides the overlays on the current display.
    void sync_overlays(bool show);
    // Restarts the capture and publishes the screen track anew.
    async::Task<void> republish(std::string reason);
    // The one republish sequence. With `held`, the caller holds the room lock
    // already (the capture then starts under it); else it is taken after the
    // capture has started.
    async::Task<void> republish_screen(RepublishWay way, std::optional<HeldRoom> held);
    async::Task<void> send_share_failed(std::shared_ptr<livekit::Room> room, std::string reason);
    // A "share_failed" on the joined room, if any.
    async::Task<void> report_to_controller(std::string reason);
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
    void record_injection(std::int32_t x, std::int32_t y);

    const RoomDeps deps_;
    const RoomTimings timings_;

    // Lock order. A task that holds several takes them in this order and
    // never the other way round:
    //   1. join_lock_     a join, from its start to its end (a resumed share
    //                     included, so the share lock comes after it);
    //   2. share_lock_    a share's start, stop, republish, display switch,
    //                     quality change, restart and the reconnect check;
    //   3. room_lock_     room_ and screen_published_on_room_, and every send
    //                     on the room (a held room, HeldRoom, is this lock);
    //   4. the small state locks: session_id_, seq_, publication_, quality_,
    //      last_frame_, the task slots, and the capturer's lock (deps_.capturer).
    //      Each is held for one read or update and no other lock is taken
    //      under it; the capturer's alone is held across a wait (its start,
    //      its stop, the frame pump's next frame).
    // The consent keeper's own lock (behind deps_.consent) may be taken under
    // any of them: its questions are asked under share_lock_ (is control
    // still active) and room_lock_ (the status message), and it never calls
    // back into this manager while holding its lock.
    // The input handle's lock (deps_.input) is never held together with
    // room_lock_: the stop takes it under share_lock_ alone, and the intake
    // lets it go before it takes room_lock_ for the permission hint.
    // The blocking mutexes (injected_mu_, the display's, pump_thread_mu_)
    // guard one value each and are never held across a wait.
    async::AsyncMutex join_lock_;
    async::AsyncMutex share_lock_;
    async::AsyncMutex room_lock_;
    std::shared_ptr<livekit::Room> room_;  // under room_lock_
    // A screen track was published on room_'s media connection (under room_lock_).
    bool screen_published_on_room_ = false;
    async::AsyncLocked<std::optional<std::string>> session_id_;
    async::AsyncLocked<std::uint32_t> seq_{0};
    async::AsyncLocked<std::optional<ScreenPublication>> publication_;
    async::AsyncLocked<async::TaskHandle> pump_task_;
    async::AsyncLocked<async::TaskHandle> cursor_task_;
    async::AsyncLocked<async::TaskHandle> pulse_task_;
    async::AsyncLocked<async::TaskHandle> clipboard_task_;
    async::AsyncLocked<QualityLevel> quality_{kDefaultQuality};
    capture::SharedLastFrame last_frame_;
    std::shared_ptr<capture::SharedDisplay> display_;
    mutable std::mutex injected_mu_;
    RecentInjections injected_;
    std::atomic<std::uint64_t> generation_{0};

    ControllerIntake intake_;
    log::LogThrottle pulse_timeout_;

    // Last, so it goes first: a pump still suspended there ends before the
    // state it points into.
    std::mutex pump_thread_mu_;
    std::unique_ptr<async::DedicatedThread> pump_thread_;
};

}  // namespace tavrin::room
