// Screen capture on X11: one thread per capture with its own connection,
// XShm images (one copy out of the server) with a fallback to XGetImage when
// shared memory cannot be attached (another IPC namespace, remote server).
// The pointer is never part of an X image.

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "lib/log/log.h"
#include "lib/log/panic.h"
#include "platform/capture.h"
#include "platform/linux/x11_error_trap.h"

// Xlib defines Status as a macro: its headers come last and the code says Result<void>.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace tavrin::platform {
namespace {

constexpr std::string_view kTarget = "tavrin_desktop_lib::platform::x11_capture";
constexpr auto kDefaultInterval = std::chrono::milliseconds(16);

struct Rect {
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

// Pulls one rectangle of the root window into client memory.
class Grabber {
public:
    Grabber(Display* dpy, std::uint32_t width, std::uint32_t height) : dpy_(dpy), width_(width), height_(height) {
        if (XShmQueryExtension(dpy_)) attach_shm();
    }
    ~Grabber() {
        release_plain();
        if (shm_image_) {
            if (attached_) XShmDetach(dpy_, &shm_);
            XDestroyImage(shm_image_);  // frees the XImage only: data is the segment
            shmdt(shm_.shmaddr);
        }
    }
    Grabber(const Grabber&) = delete;
    Grabber& operator=(const Grabber&) = delete;

    bool uses_shm() const { return attached_; }

    Result<XImage*> grab(std::int32_t x, std::int32_t y) {
        Window root = DefaultRootWindow(dpy_);
        if (attached_) {
            if (!XShmGetImage(dpy_, root, shm_image_, x, y, AllPlanes)) return make_error("XShmGetImage failed");
            return shm_image_;
        }
        release_plain();
        plain_ = XGetImage(dpy_, root, x, y, width_, height_, AllPlanes, ZPixmap);
        if (!plain_) return make_error("XGetImage failed");
        return plain_;
    }

private:
    void attach_shm() {
        const int screen = DefaultScreen(dpy_);
        shm_image_ = XShmCreateImage(dpy_, DefaultVisual(dpy_, screen), DefaultDepth(dpy_, screen), ZPixmap,
                                     nullptr, &shm_, width_, height_);
        if (!shm_image_) return;
        const std::size_t bytes = static_cast<std::size_t>(shm_image_->bytes_per_line) * shm_image_->height;
        shm_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (shm_.shmid < 0) {
            XDestroyImage(shm_image_);
            shm_image_ = nullptr;
            return;
        }
        shm_.shmaddr = shm_image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
        shm_.readOnly = False;
        {
            x11::ErrorTrap trap(dpy_);
            XShmAttach(dpy_, &shm_);
            attached_ = !trap.failed();
            if (!attached_) log::info(kTarget, "XShm unavailable, using XGetImage", {{"error", trap.text()}});
        }
        shmctl(shm_.shmid, IPC_RMID, nullptr);  // freed once both sides detach
        if (!attached_) {
            shmdt(shm_.shmaddr);
            shm_image_->data = nullptr;
            XDestroyImage(shm_image_);
            shm_image_ = nullptr;
        }
    }

    void release_plain() {
        if (plain_) XDestroyImage(plain_);
        plain_ = nullptr;
    }

    Display* dpy_;
    std::uint32_t width_, height_;
    XShmSegmentInfo shm_{};
    XImage* shm_image_ = nullptr;
    bool attached_ = false;
    XImage* plain_ = nullptr;
};

// The monitor's rectangle now, clipped to the screen; none when it is gone.
std::optional<Rect> current_rect(Display* dpy, const MonitorHandle& monitor) {
    const int screen = DefaultScreen(dpy);
    const std::int64_t root_w = DisplayWidth(dpy, screen), root_h = DisplayHeight(dpy, screen);
    if (monitor.device.empty()) return Rect{0, 0, static_cast<std::uint32_t>(root_w), static_cast<std::uint32_t>(root_h)};
    x11::ErrorTrap trap(dpy);
    int n = 0;
    XRRMonitorInfo* list = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &n);
    std::optional<Rect> found;
    for (int i = 0; list && i < n; ++i) {
        char* name = XGetAtomName(dpy, list[i].name);
        const bool match = name && monitor.device == name;
        if (name) XFree(name);
        if (!match) continue;
        const auto& m = list[i];
        const std::int64_t left = std::max<std::int64_t>(m.x, 0), top = std::max<std::int64_t>(m.y, 0);
        const std::int64_t right = std::min<std::int64_t>(std::int64_t{m.x} + m.width, root_w);
        const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{m.y} + m.height, root_h);
        if (right > left && bottom > top) {
            found = Rect{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                         static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)};
        }
        break;
    }
    if (list) XRRFreeMonitors(list);
    return found;
}

struct StopSignal {
    std::mutex mu;
    std::condition_variable cv;
    bool stop = false;
};

class X11CaptureControl final : public CaptureControl {
public:
    X11CaptureControl(std::shared_ptr<StopSignal> signal, std::thread thread)
        : signal_(std::move(signal)), thread_(std::move(thread)) {}
    ~X11CaptureControl() override { (void)stop(); }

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
    std::shared_ptr<StopSignal> signal_;
    std::thread thread_;
};

void capture_thread(std::shared_ptr<StopSignal> signal, CaptureTarget target, CaptureSettings settings,
                    std::unique_ptr<CaptureHandler> handler, std::promise<Result<void>> started) {
    set_thread_name("tavrin-capture");
    x11::install_error_handlers();
    std::unique_ptr<Display, int (*)(Display*)> dpy(XOpenDisplay(nullptr), XCloseDisplay);
    if (!dpy) {
        started.set_value(make_error("XOpenDisplay failed: cannot open the X display"));
        return;
    }
    XSelectInput(dpy.get(), DefaultRootWindow(dpy.get()), StructureNotifyMask);
    Rect rect{target.x, target.y, target.width, target.height};
    if (rect.width == 0 || rect.height == 0) {
        started.set_value(make_error("empty capture rectangle"));
        return;
    }
    auto grabber = std::make_unique<Grabber>(dpy.get(), rect.width, rect.height);
    started.set_value({});

    const auto interval = settings.min_update_interval.value_or(kDefaultInterval);
    auto due = std::chrono::steady_clock::now();
    for (;;) {
        {
            std::unique_lock lock(signal->mu);
            if (signal->cv.wait_until(lock, due, [&] { return signal->stop; })) break;
        }
        // Keep a steady rhythm, but never try to catch up after a stall.
        due = std::max(due + interval, std::chrono::steady_clock::now());

        bool layout_changed = false;
        while (XPending(dpy.get())) {
            XEvent ev;
            XNextEvent(dpy.get(), &ev);
            if (ev.type == ConfigureNotify) layout_changed = true;
        }
        if (layout_changed) {
            auto now_rect = current_rect(dpy.get(), target.monitor);
            if (!now_rect) {
                handler->on_capture_closed();
                break;
            }
            if (now_rect->width != rect.width || now_rect->height != rect.height) {
                grabber.reset();
                grabber = std::make_unique<Grabber>(dpy.get(), now_rect->width, now_rect->height);
            }
            rect = *now_rect;
        }

        CaptureFrame frame{rect.width, rect.height};
        auto image = grabber->grab(rect.x, rect.y);
        if (!image) {
            frame.buffer = image.error();
        } else if ((*image)->bits_per_pixel != 32) {
            frame.buffer = make_error("unsupported pixel size " + std::to_string((*image)->bits_per_pixel));
        } else {
            XImage* img = *image;
            frame.buffer = CaptureBuffer{reinterpret_cast<const std::uint8_t*>(img->data),
                                         static_cast<std::size_t>(img->bytes_per_line) * img->height,
                                         static_cast<std::size_t>(img->bytes_per_line)};
        }
        if (handler->on_capture_frame(frame) == CaptureFlow::Stop) break;
    }
    handler.reset();  // releases what the handler owns (the sending end of the frames) on this thread
    grabber.reset();
}

class X11CaptureLibrary final : public ScreenCaptureLibrary {
public:
    bool min_update_interval_supported() override { return true; }
    // X images never hold the pointer: leaving it out is all this backend does.
    bool cursor_setting_supported() override { return true; }

    Result<std::unique_ptr<CaptureControl>> start_threaded(const CaptureTarget& target,
                                                           const CaptureSettings& settings,
                                                           std::unique_ptr<CaptureHandler> handler) override {
        auto signal = std::make_shared<StopSignal>();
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
