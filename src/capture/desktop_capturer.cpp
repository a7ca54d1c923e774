/*
 * Captures a display on the platform library's own thread and serves the frames to an async reader
 * on request. start() picks the monitor and gives the library a FrameHandler, which converts the
 * captured images to I420, publishes the newest picture and pushes frames into a bounded channel.
 * next_frame() takes a buffered frame, else repeats the published picture if the screen is
 * unchanged, else asks for a new one and waits. The two threads share the channel, NewestPicture
 * and the statistics; display_ has its own lock. start() must succeed before next_frame(), and
 * stop() ends the session.
 */
#include "capture/desktop_capturer.h"

#include <algorithm>

#include "capture/frame_conversion.h"
#include "capture/picture_pool.h"
#include "diag/pipeline_stats.h"
#include "lib/log/log.h"

namespace tavrin::capture {

// Written on the capture thread, read by next_frame; none after a frame the
// handler skipped, so a repeat never shows pixels older than the screen's.
struct DesktopCapturer::NewestPicture {
    std::mutex mu;
    std::shared_ptr<const I420Buffer> picture;

    void set(std::shared_ptr<const I420Buffer> p) {
        std::lock_guard lock(mu);
        picture = std::move(p);
    }
    std::shared_ptr<const I420Buffer> get() {
        std::lock_guard lock(mu);
        return picture;
    }
};

namespace {

constexpr std::string_view kTarget = "tavrin_desktop_lib::capture";
using NewestPicture = DesktopCapturer::NewestPicture;

// Lives on the capture thread; owns the sending end of the frame channel.
class FrameHandler final : public platform::CaptureHandler {
public:
    FrameHandler(std::shared_ptr<FrameChannel> tx, std::shared_ptr<diag::PipelineStats> stats,
                 std::shared_ptr<NewestPicture> newest)
        : tx_(std::move(tx)), stats_(std::move(stats)), newest_(std::move(newest)) {}
    // Closing the sending end here lets a reader waiting in receive() finish with no frame once
    // the handler is destroyed, instead of waiting for a frame that cannot come.
    ~FrameHandler() override { tx_->close_sender(); }

    platform::CaptureFlow on_capture_frame(const platform::CaptureFrame& frame) override {
        const std::uint64_t w = frame.width, h = frame.height;
        // Cleared before the checks, so each early return below leaves nothing for
        // repeat_if_unchanged() to hand out.
        newest_->set(nullptr);
        if (!frame.buffer) {
            log::trace(kTarget, "frame.buffer() failed; skip", {{"error", frame.buffer.error().text()}});
            return platform::CaptureFlow::Continue;
        }
        const platform::CaptureBuffer& raw = frame.buffer.value();
        // Rows may be padded, so the pitch is checked against the pixel bytes and the length
        // against the pitch. A width of 1920 needs a pitch of at least 7680; with a pitch of 7936
        // and a height of 1080, the buffer must hold at least 8570880 bytes.
        const std::uint64_t row_bytes = w * 4;
        // Sides are 32-bit: none of these products overflow 64 bits.
        if (w == 0 || h == 0 || raw.row_pitch < row_bytes || raw.length < h * raw.row_pitch) {
            log::trace(kTarget, "bad frame dims",
                       {{"width", w}, {"height", h}, {"row_pitch", raw.row_pitch}, {"row_bytes", row_bytes},
                        {"raw", raw.length}});
            return platform::CaptureFlow::Continue;
        }

        CapturedFrame out;
        out.width = frame.width;
        out.height = frame.height;
        // The size is compared as well, because the picture's sides must equal the frame's:
        // push_frame() refuses a mismatch. On the first frame last_picture_ is null and the image
        // is converted.
        if (frame.unchanged && last_picture_ && last_picture_->width() == w && last_picture_->height() == h) {
            out.picture = last_picture_;  // the same pixels: the conversion already done stands
        } else {
            // Straight from the captured image into a free picture: no packed copy in between.
            std::shared_ptr<I420Buffer> picture = pictures_.take(frame.width, frame.height);
            if (Status converted = convert_to_i420(raw.data, raw.row_pitch, *picture); !converted) {
                log::trace(kTarget, "frame conversion failed; skip", {{"error", converted.error().text()}});
                return platform::CaptureFlow::Continue;
            }
            last_picture_ = std::move(picture);
            out.picture = last_picture_;
        }
        // Published before the send, so the picture can still be repeated later when the channel
        // is full and this frame is dropped.
        newest_->set(last_picture_);
        out.timestamp_us = now_us();

        // Counted before the hand-over: a frame dropped below still was captured.
        stats_->count_captured_frame();

        // A full channel costs one frame and capture goes on, as this thread must not wait for the
        // reader. Closed means close_receiver() was called, so nobody will read again and the
        // capture is told to stop.
        switch (tx_->try_send(std::move(out))) {
            case FrameChannel::SendResult::Sent:
                break;
            case FrameChannel::SendResult::Full:
                log::trace(kTarget, "frame dropped — channel full");
                break;
            case FrameChannel::SendResult::Closed:
                log::trace(kTarget, "frame channel closed — stopping capture");
                return platform::CaptureFlow::Stop;
        }
        return platform::CaptureFlow::Continue;
    }

    void on_capture_closed() override { log::info(kTarget, "windows graphics capture session closed"); }

private:
    std::shared_ptr<FrameChannel> tx_;
    std::shared_ptr<diag::PipelineStats> stats_;
    PicturePool pictures_;
    // The last converted picture, kept for frames reported as unchanged. It leaves the handler as
    // a pointer to const, and a new conversion goes into another picture from the pool.
    std::shared_ptr<I420Buffer> last_picture_;
    std::shared_ptr<NewestPicture> newest_;
};

}  // namespace

// The clamp keeps the divisor from being zero, and the division rounds down: 0 fps gives 1000 ms,
// 30 gives 33 ms, and both 60 and 144 give 16 ms.
std::chrono::milliseconds min_update_interval_for(std::uint32_t fps) {
    const std::uint32_t f = std::clamp<std::uint32_t>(fps, 1, 60);
    return std::chrono::milliseconds(1000 / f);
}

DesktopCapturer::DesktopCapturer(std::shared_ptr<platform::Displays> displays,
                                 std::shared_ptr<platform::ScreenCaptureLibrary> library,
                                 std::shared_ptr<SelectedDisplay> selected_display,
                                 std::shared_ptr<diag::PipelineStats> stats)
    : displays_(std::move(displays)),
      library_(std::move(library)),
      selected_display_(std::move(selected_display)),
      stats_(std::move(stats)) {
    // No choice is passed here, so the display shown before the first start is the primary one or
    // else the first listed. The shared selection is read in start().
    if (auto chosen = resolve_display(list_displays(*displays_), std::nullopt)) {
        display_ = std::move(*chosen);
    } else {
        auto primary = displays_->primary_monitor();
        display_ = fallback_display_info(*displays_, primary ? std::optional(primary.value()) : std::nullopt);
    }
}

// Resolves the display, starts the library, and replaces the channel, picture and control members
// only once that has succeeded. A call while running returns success at once, so a new display
// choice or frame rate takes effect after stop() and another start().
async::Task<Status> DesktopCapturer::start(std::uint32_t fps) {
    if (running_) co_return Status{};

    const auto entries = enumerate_monitors(*displays_);
    std::vector<DisplayInfo> infos;
    for (const auto& e : entries) infos.push_back(e.info);
    // Index 0, or no shared selection at all, becomes nullopt, which makes resolve_display() go
    // straight to the primary display without logging an unavailable choice.
    const std::uint32_t selected = selected_display_ ? selected_display_->index.load() : 0;
    const auto chosen = resolve_display(infos, selected == 0 ? std::nullopt : std::optional(selected));

    platform::MonitorHandle monitor;
    DisplayInfo info;
    if (chosen) {
        for (const auto& e : entries) {
            // The chosen record is a copy of one in this same list, so at least one entry compares
            // equal and the handle is set.
            if (e.info == *chosen) monitor = e.handle;
        }
        info = *chosen;
    } else {
        // With no describable monitor, capture is still tried on a bare handle: the primary
        // monitor's, else the first one enumerated. Only when both ways fail does start() give up,
        // and the error then carries the reason for the primary's failure too.
        auto primary = displays_->primary_monitor();
        if (primary) {
            monitor = primary.value();
        } else {
            auto again = displays_->monitors();
            if (!again) {
                co_return make_error(primary.error().text() + "; enumerate też zawiodło: " + again.error().text());
            }
            if (again.value().empty()) {
                co_return make_error(primary.error().text() + "; system nie zgłasza ŻADNEGO monitora");
            }
            monitor = again.value().front().handle;
        }
        const auto name = displays_->friendly_name(monitor);
        log::warn(kTarget, "brak informacji o monitorach — przechwytuję bez geometrii (jak ekran główny)",
                  {{"monitor", name ? *name : std::string("none")}});
        info = fallback_display_info(*displays_, monitor);
    }
    {
        std::lock_guard lock(display_mu_);
        display_ = info;  // kept even when the rest of the start fails
    }

    platform::CaptureSettings settings;
    if (library_->min_update_interval_supported()) {
        settings.min_update_interval = min_update_interval_for(fps);
    } else {
        log::info(kTarget,
                  "MinUpdateInterval niewspierany (Windows < 11 22H2) — capture bez throttla, limit FPS egzekwuje "
                  "pompa LiveKit");
    }
    // Each start gets its own channel and picture holder, so a handler left from an earlier
    // session cannot put its frames or pictures into this one.
    auto channel = std::make_shared<FrameChannel>(kFrameChannelCapacity);
    auto newest = std::make_shared<NewestPicture>();
    if (library_->cursor_setting_supported()) {
        settings.cursor_capture_enabled = false;
    } else {
        log::info(kTarget,
                  "Ustawienia kursora niewspierane (Windows 10 < 2004) — kursor pozostanie widoczny w strumieniu");
    }

    platform::CaptureTarget target{monitor, info.x, info.y, info.width, info.height};
    auto control = library_->start_threaded(target, settings, std::make_unique<FrameHandler>(channel, stats_, newest));
    // The members are still untouched here: a failed start leaves running_ false and can be tried
    // again.
    if (!control) co_return context("capture start_threaded failed: ", control.error());

    if (frame_rx_) frame_rx_->close_receiver();
    frame_rx_ = std::move(channel);
    newest_ = std::move(newest);
    control_ = std::move(control.value());
    running_ = true;
    log::info(kTarget, "Windows Graphics Capture started",
              {{"display", display_label(info)}, {"origin_x", info.x}, {"origin_y", info.y}, {"width", info.width},
               {"height", info.height}, {"fps", fps}});
    co_return Status{};
}

// Readers take turns through frame_rx_lock_, which is held across the wait. Buffered frames are
// looked at before a repeat, and the capture thread is asked for a frame only when neither yields
// one. Whatever else has queued up by then is drained, so with two frames buffered the older one
// is discarded.
async::Task<Result<CapturedFrame>> DesktopCapturer::next_frame() {
    if (!running_) co_return make_error("capturer not started");
    // This copy keeps the channel alive during the wait, even though stop() resets the member
    // meanwhile.
    std::shared_ptr<FrameChannel> rx = frame_rx_;
    if (!rx) co_return make_error("frame receiver missing");

    // Free in the usual case: taken at once, not through a trip round the
    // runtime's queue (a wake-up of another worker).
    std::optional<async::AsyncMutex::Guard> free = frame_rx_lock_.try_lock();
    async::AsyncMutex::Guard guard = free ? std::move(*free) : co_await frame_rx_lock_.lock();
    // Frames are read on request only: the caller's pace is the capture's.
    std::optional<CapturedFrame> first = rx->try_receive();
    if (!first) first = repeat_if_unchanged();
    if (!first) {
        // Asked before waiting: the request is what prompts a new frame, and one that arrives
        // before receive() begins is kept in the channel.
        if (control_) control_->request_frame();
        first = co_await rx->receive();
    }
    if (!first) co_return make_error("frame channel closed");
    CapturedFrame frame = std::move(*first);
    while (auto newer = rx->try_receive()) frame = std::move(*newer);  // only the newest counts
    guard.release();

    {
        std::lock_guard lock(display_mu_);
        // The frame's real size replaces the one found at start, for instance after a change of
        // resolution or when the fallback record's size was assumed. Position, name and number
        // stay as start() set them.
        display_.width = frame.width;
        display_.height = frame.height;
    }
    co_return frame;
}

std::optional<CapturedFrame> DesktopCapturer::repeat_if_unchanged() {
    if (!control_ || !newest_ || !control_->unchanged_since_last_frame()) return std::nullopt;
    // Read after the library's answer: the picture of the frame it vouches for.
    std::shared_ptr<const I420Buffer> picture = newest_->get();
    // Null when no frame has been converted yet or the newest one was skipped; next_frame() then
    // requests a real frame.
    if (!picture) return std::nullopt;
    CapturedFrame frame;
    frame.width = picture->width();
    frame.height = picture->height();
    frame.picture = std::move(picture);
    frame.timestamp_us = now_us();
    stats_->count_captured_frame();  // as the capture thread counts a repeat it makes itself
    return frame;
}

async::Task<void> DesktopCapturer::stop() {
    // Moving the control out first means that another stop() or a repeat check during the wait
    // below finds none and passes it by.
    if (auto control = std::move(control_)) {
        std::shared_ptr<platform::CaptureControl> shared(std::move(control));
        try {
            // The library's stop may block, so it runs off the async workers. The lambda shares
            // ownership, which keeps the control alive until the call returns even if this task
            // ends earlier.
            auto op = async::run_blocking([shared] { return shared->stop(); });
            Status stopped = co_await std::move(op);
            if (!stopped) log::warn(kTarget, "stopping the capture control failed", {{"error", stopped.error().text()}});
        } catch (const std::exception& e) {
            log::warn(kTarget, "stop join failed", {{"error", std::string(e.what())}});
        }
    }
    // Reached after a failed stop as well, since errors above are only logged. Closing drops the
    // buffered frames and makes a late send answer Closed, which ends a capture that is still
    // running.
    if (frame_rx_) frame_rx_->close_receiver();
    frame_rx_.reset();
    newest_.reset();
    running_ = false;
    log::info(kTarget, "Windows Graphics Capture stopped");
}

DisplayInfo DesktopCapturer::display_info() const {
    std::lock_guard lock(display_mu_);
    return display_;
}

}  // namespace tavrin::capture
