// Pulls one rectangle of the root window into client memory: an XShm image
// the server writes straight into, or XGetImage where shared memory cannot
// be attached (another IPC namespace, a remote server).
#pragma once

#include <cstdint>
#include <memory>

#include "lib/core/result.h"

typedef struct _XDisplay Display;
typedef struct _XImage XImage;

namespace tavrin::platform::x11 {

class RootGrabber {
public:
    // `dpy` must outlive this.
    RootGrabber(Display* dpy, std::uint32_t width, std::uint32_t height);
    ~RootGrabber();
    RootGrabber(const RootGrabber&) = delete;
    RootGrabber& operator=(const RootGrabber&) = delete;

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }

    // The pixels at (x, y) now; the image stays valid, with these pixels,
    // until the next grab. Failures carry the X error as their cause.
    Result<XImage*> grab(std::int32_t x, std::int32_t y);

private:
    void attach_shm();
    void release_plain();

    Display* dpy_;
    std::uint32_t width_, height_;
    struct Shm;                 // Xlib's segment record stays out of this header
    std::unique_ptr<Shm> shm_;  // none: XGetImage
    XImage* plain_ = nullptr;
};

}  // namespace tavrin::platform::x11
