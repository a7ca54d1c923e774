// Screen capture on X11: one thread per capture with its own connection.
// A frame is read only when asked for, no sooner than the minimum interval
// after the previous one; with XDamage an unchanged monitor is not read again
// (the frame says so), and while the thread waits with nothing new on its
// connection the control answers "unchanged" without waking it. The capture
// follows every monitor change and ends when its monitor is gone. The pointer
// is never part of an X image.

#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "lib/log/log.h"
#include "lib/log/panic.h"
#include "platform/capture.h"
#include "platform/linux/x11_error_trap.h"
#include "platform/linux/x11_monitor_rect.h"
#include "platform/linux/x11_root_grabber.h"
#include "platform/linux/x11_screen_watch.h"

// Xlib defines Status as a macro: its headers come last and the code says Result<void>.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tavrin::platform {
namespace {

constexpr std::string_view kTarget = "tavrin_desktop_lib::platform::x11_capture";
constexpr auto kDefaultInterval = std::chrono::milliseconds(16);

using Clock = std::chrono::steady_clock;

// Shared by the control and the capture thread.
struct CaptureSignal {
    std::mutex mu;
    std::condition_variable cv;
    bool stop = false;
    bool wanted = false;  // a frame was asked for and not yet taken
    // The thread waits, its last frame is current and the server had nothing
    // more to say: until the connection `x_fd` turns readable (damage, a
    // layout change), a new frame would show the same pixels.
    bool current = false;
    int x_fd = -1;
};

class X11CaptureControl final : public CaptureControl {
public:
    X11CaptureControl(std::shared_ptr<CaptureSignal> signal, std::thread thread)
        : signal_(std::move(signal)), thread_(std::move(thread)) {}
    ~X11CaptureControl() override { (void)stop(); }

    void request_frame() override {
        {
            std::lock_guard lock(signal_->mu);
            signal_->wanted = true;
        }
        signal_->cv.notify_all();
    }

    bool unchanged_since_last_frame() override {
        std::lock_guard lock(signal_->mu);  // the connection stays open while `current` holds
        if (!signal_->current || signal_->wanted || signal_->stop) return false;
        pollfd connection{signal_->x_fd, POLLIN, 0};
        return ::poll(&connection, 1, 0) == 0;
    }

    Result<void> stop() override {
        {
            std::lock_guard lock(signal_->mu);
            signal_->stop = true;
        }
        signal_->cv.notify_all();
        if (thread_.joinable()) {
            if (thread_.get_id() == std::this_thread::get_id()) return make_error("stop called on the capture thread");
            thread_.join();
        }
        return {};
    }

private:
    std::shared_ptr<CaptureSignal> signal_;
    std::thread thread_;
};

// Waits for a request that the interval allows; false once stopped.
// `current`: the last frame stays valid until the connection is readable.
bool wait_for_request(CaptureSignal& signal, Clock::time_point not_before, bool current) {
    std::unique_lock lock(signal.mu);
    signal.current = current;
    signal.cv.wait(lock, [&] { return signal.stop || signal.wanted; });
    signal.current = false;
    if (signal.stop) return false;
    if (signal.cv.wait_until(lock, not_before, [&] { return signal.stop; })) return false;
    signal.wanted = false;
    return true;
}

CaptureFrame frame_of(const x11::Rect& rect, const Result<XImage*>& image) {
    CaptureFrame frame{rect.width, rect.height};
    if (!image) {
        frame.buffer = image.error();
    } else if ((*image)->bits_per_pixel != 32) {
        frame.buffer = make_error("unsupported pixel size " + std::to_string((*image)->bits_per_pixel));
    } else {
        const XImage* img = *image;
        frame.buffer = CaptureBuffer{reinterpret_cast<const std::uint8_t*>(img->data),
                                     static_cast<std::size_t>(img->bytes_per_line) * img->height,
                                     static_cast<std::size_t>(img->bytes_per_line)};
    }
    return frame;
}

void capture_thread(std::shared_ptr<CaptureSignal> signal, CaptureTarget target, CaptureSettings settings,
                    std::unique_ptr<CaptureHandler> handler, std::promise<Result<void>> started) {
    set_thread_name("tavrin-capture");
    x11::install_error_handlers();
    std::unique_ptr<Display, int (*)(Display*)> dpy(XOpenDisplay(nullptr), XCloseDisplay);
    if (!dpy) {
        started.set_value(make_error("XOpenDisplay failed: cannot open the X display"));
        return;
    }
    x11::Rect rect{target.x, target.y, target.width, target.height};
    if (rect.width == 0 || rect.height == 0) {
        started.set_value(make_error("empty capture rectangle"));
        return;
    }
    auto watch = std::make_unique<x11::ScreenWatch>(dpy.get());
    auto grabber = std::make_unique<x11::RootGrabber>(dpy.get(), rect.width, rect.height);
    {
        std::lock_guard lock(signal->mu);
        signal->x_fd = ConnectionNumber(dpy.get());
    }
    started.set_value({});

    const auto interval = settings.min_update_interval.value_or(kDefaultInterval);
    Result<XImage*> image = make_error("nothing read yet");
    bool have_pixels = false;
    Clock::time_point not_before = Clock::now();
    bool current = false;
    while (wait_for_request(*signal, not_before, current)) {
        // Keep the rhythm of the requests, but never try to catch up after a stall.
        not_before = std::max(not_before + interval, Clock::now());

        const auto changes = watch->take(rect);
        if (changes.layout) {
            auto now_rect = x11::current_rect(dpy.get(), target.monitor);
            if (!now_rect) {
                log::info(kTarget, "captured monitor is gone", {{"monitor", target.monitor.device}});
                handler->on_capture_closed();
                break;
            }
            if (now_rect->width != grabber->width() || now_rect->height != grabber->height()) {
                grabber.reset();
                grabber = std::make_unique<x11::RootGrabber>(dpy.get(), now_rect->width, now_rect->height);
                have_pixels = false;
            }
            if (*now_rect != rect) have_pixels = false;
            rect = *now_rect;
        }

        const bool unchanged = have_pixels && !changes.pixels;
        if (!unchanged) {
            image = grabber->grab(rect.x, rect.y);
            have_pixels = image.ok();
        }
        CaptureFrame frame = frame_of(rect, image);
        frame.unchanged = unchanged;
        if (handler->on_capture_frame(frame) == CaptureFlow::Stop) break;

        // Events read along with the image's reply wait in Xlib's queue, not
        // on the connection: the frame is current only when none do.
        XFlush(dpy.get());
        current = watch->tracks_damage() && have_pixels && XEventsQueued(dpy.get(), QueuedAlready) == 0;
    }
    handler.reset();  // releases what the handler owns (the sending end of the frames) on this thread
    grabber.reset();
    watch.reset();
}

class X11CaptureLibrary final : public ScreenCaptureLibrary {
public:
    bool min_update_interval_supported() override { return true; }
    // X images never hold the pointer: leaving it out is all this backend does.
    bool cursor_setting_supported() override { return true; }

    Result<std::unique_ptr<CaptureControl>> start_threaded(const CaptureTarget& target,
                                                           const CaptureSettings& settings,
                                                           std::unique_ptr<CaptureHandler> handler) override {
        auto signal = std::make_shared<CaptureSignal>();
        std::promise<Result<void>> started;
        auto result = started.get_future();
        std::thread thread;
        try {
            thread = std::thread(capture_thread, signal, target, settings, std::move(handler), std::move(started));
        } catch (const std::system_error& e) {
            return make_error(std::string("capture thread: ") + e.what());
        }
        Result<void> status = result.get();
        if (!status) {
            thread.join();
            return status.error();
        }
        return std::unique_ptr<CaptureControl>(std::make_unique<X11CaptureControl>(signal, std::move(thread)));
    }
};

}  // namespace

Result<std::unique_ptr<ScreenCaptureLibrary>> ScreenCaptureLibrary::create() {
    return std::unique_ptr<ScreenCaptureLibrary>(std::make_unique<X11CaptureLibrary>());
}

}  // namespace tavrin::platform
