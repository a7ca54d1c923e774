#include "platform/linux/x11_root_grabber.h"

#include <memory>
#include <string>

#include "lib/log/log.h"
#include "platform/linux/x11_error_trap.h"

// Xlib defines Status as a macro: its headers come last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace tavrin::platform::x11 {
namespace {

constexpr std::string_view kTarget = "tavrin_desktop_lib::platform::x11_capture";

// The X error of a failed request as the cause of `what`.
Error x_failure(const std::string& what, const ErrorTrap& trap) {
    if (trap.text().empty()) return make_error(what);
    return Error(what + ": " + trap.text(), Error(trap.text()));
}

}  // namespace

struct RootGrabber::Shm {
    XShmSegmentInfo segment{};
    XImage* image = nullptr;
};

RootGrabber::RootGrabber(Display* dpy, std::uint32_t width, std::uint32_t height)
    : dpy_(dpy), width_(width), height_(height) {
    if (XShmQueryExtension(dpy_)) attach_shm();
}

RootGrabber::~RootGrabber() {
    release_plain();
    if (shm_) {
        XShmDetach(dpy_, &shm_->segment);
        XDestroyImage(shm_->image);  // frees the XImage only: data is the segment
        shmdt(shm_->segment.shmaddr);
    }
}

void RootGrabber::attach_shm() {
    auto shm = std::make_unique<Shm>();
    const int screen = DefaultScreen(dpy_);
    shm->image = XShmCreateImage(dpy_, DefaultVisual(dpy_, screen), DefaultDepth(dpy_, screen), ZPixmap, nullptr,
                                 &shm->segment, width_, height_);
    if (!shm->image) return;
    const std::size_t bytes = static_cast<std::size_t>(shm->image->bytes_per_line) * shm->image->height;
    shm->segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shm->segment.shmid < 0) {
        XDestroyImage(shm->image);
        return;
    }
    shm->segment.shmaddr = shm->image->data = static_cast<char*>(shmat(shm->segment.shmid, nullptr, 0));
    shm->segment.readOnly = False;
    bool attached = false;
    {
        ErrorTrap trap(dpy_);
        XShmAttach(dpy_, &shm->segment);
        attached = !trap.failed();
        if (!attached) log::info(kTarget, "XShm unavailable, using XGetImage", {{"error", trap.text()}});
    }
    shmctl(shm->segment.shmid, IPC_RMID, nullptr);  // freed once both sides detach
    if (!attached) {
        shmdt(shm->segment.shmaddr);
        shm->image->data = nullptr;
        XDestroyImage(shm->image);
        return;
    }
    shm_ = std::move(shm);
}

Result<XImage*> RootGrabber::grab(std::int32_t x, std::int32_t y) {
    const Window root = DefaultRootWindow(dpy_);
    // Both requests wait for their reply and say whether they failed: no
    // extra round trips per frame.
    ErrorTrap trap(dpy_, ErrorTrap::ReplyOnly{});
    if (shm_) {
        if (!XShmGetImage(dpy_, root, shm_->image, x, y, AllPlanes)) return x_failure("XShmGetImage failed", trap);
        return shm_->image;
    }
    release_plain();
    plain_ = XGetImage(dpy_, root, x, y, width_, height_, AllPlanes, ZPixmap);
    if (!plain_) {
        release_plain();
        return x_failure("XGetImage failed", trap);
    }
    return plain_;
}

void RootGrabber::release_plain() {
    if (plain_) XDestroyImage(plain_);
    plain_ = nullptr;
}

}  // namespace tavrin::platform::x11
