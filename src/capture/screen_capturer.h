// The capture of the shared display as the room manager sees it.
#pragma once

#include <cstdint>

#include "capture/captured_frame.h"
#include "capture/display.h"
#include "lib/async/runtime.h"
#include "lib/core/result.h"

namespace tavrin::capture {

class ScreenCapturer {
public:
    virtual ~ScreenCapturer() = default;

    // Starts capturing the chosen display at about `fps` frames per second;
    // success at once when already running.
    virtual async::Task<Status> start(std::uint32_t fps) = 0;
    // The newest frame (older waiting ones are dropped); waits for one.
    virtual async::Task<Result<CapturedFrame>> next_frame() = 0;
    // Always succeeds; problems are logged.
    virtual async::Task<void> stop() = 0;
    // The display being captured, its size following the frames.
    virtual DisplayInfo display_info() const = 0;
};

}  // namespace tavrin::capture
