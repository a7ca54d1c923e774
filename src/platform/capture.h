// Screen capture as the system offers it: a capture of one monitor on a
// thread of its own, delivering BGRA frames to a handler when asked for one.
// What the program does with each frame lives with the capture subsystem.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "lib/core/result.h"
#include "platform/displays.h"

namespace tavrin::platform {

// Which pixels to capture: a monitor and its rectangle at the start.
struct CaptureTarget {
    MonitorHandle monitor;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct CaptureSettings {
    // Least time between two frames; none: the backend's default.
    std::optional<std::chrono::milliseconds> min_update_interval;
    // False: the pointer is left out of the picture.
    bool cursor_capture_enabled = true;
};

// A frame mapped into memory: rows of 4-byte BGRA pixels, `row_pitch` bytes
// apart (at least width * 4). Valid only during the handler's call.
struct CaptureBuffer {
    const std::uint8_t* data = nullptr;
    std::size_t length = 0;
    std::size_t row_pitch = 0;
};

struct CaptureFrame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Result<CaptureBuffer> buffer = make_error("frame not mapped");
    // Nothing on the monitor changed since the previous frame of this
    // capture: the buffer holds the same pixels, so work done on them may be
    // reused.
    bool unchanged = false;
};

enum class CaptureFlow { Continue, Stop };

// Called on the capture thread. The backend owns the handler and destroys it
// on that thread when the capture ends, for whatever reason.
class CaptureHandler {
public:
    virtual ~CaptureHandler() = default;
    // One call per frame; Stop ends the capture after this call.
    virtual CaptureFlow on_capture_frame(const CaptureFrame& frame) = 0;
    // The monitor went away; the capture thread ends after this call.
    virtual void on_capture_closed() = 0;
};

// A running capture. Dropping it stops the capture too.
class CaptureControl {
public:
    virtual ~CaptureControl() = default;
    // Asks for one frame: the capture takes it as soon as the minimum update
    // interval since the previous frame allows. Frames come only when asked
    // for, so the consumer sets the pace; requests before the frame comes
    // count once.
    virtual void request_frame() = 0;
    // True when a frame taken now would show exactly the pixels of the last
    // frame handed to the handler, known without waking the capture thread:
    // the consumer may repeat that frame instead of asking. False whenever
    // the backend cannot tell.
    virtual bool unchanged_since_last_frame() = 0;
    // Tells the capture thread to stop and waits for it to end.
    virtual Status stop() = 0;
};

class ScreenCaptureLibrary {
public:
    virtual ~ScreenCaptureLibrary() = default;

    // Whether the settings can be applied at all on this system.
    virtual bool min_update_interval_supported() = 0;
    virtual bool cursor_setting_supported() = 0;

    // Starts the capture on a new thread and returns once it runs (or failed
    // to start).
    virtual Result<std::unique_ptr<CaptureControl>> start_threaded(
        const CaptureTarget& target, const CaptureSettings& settings,
        std::unique_ptr<CaptureHandler> handler) = 0;

    // The backend of this platform.
    static Result<std::unique_ptr<ScreenCaptureLibrary>> create();
};

}  // namespace tavrin::platform
