// ScreenCapturer over the platform's screen-capture library: picks the display
// at each start, runs the capture on the library's thread and hands frames
// over through a channel of 2. While the library knows the screen unchanged,
// the newest picture is repeated without waking the capture thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "capture/display.h"
#include "capture/frame_channel.h"
#include "capture/screen_capturer.h"
#include "diag/pipeline_stats.h"
#include "lib/async/mutex.h"
#include "platform/capture.h"
#include "platform/displays.h"

namespace tavrin::capture {

inline constexpr std::size_t kFrameChannelCapacity = 2;

class DesktopCapturer final : public ScreenCapturer {
public:
    // Starts idle, showing the display that would be captured with no choice.
    DesktopCapturer(std::shared_ptr<platform::Displays> displays,
                    std::shared_ptr<platform::ScreenCaptureLibrary> library,
                    std::shared_ptr<SelectedDisplay> selected_display, std::shared_ptr<diag::PipelineStats> stats);

    async::Task<Status> start(std::uint32_t fps) override;
    async::Task<Result<CapturedFrame>> next_frame() override;
    async::Task<void> stop() override;
    DisplayInfo display_info() const override;

    // The picture of the newest frame the capture thread handed over.
    struct NewestPicture;

private:
    // The newest picture again, stamped now, when nothing changed since.
    std::optional<CapturedFrame> repeat_if_unchanged();

    std::shared_ptr<platform::Displays> displays_;
    std::shared_ptr<platform::ScreenCaptureLibrary> library_;
    std::shared_ptr<SelectedDisplay> selected_display_;
    std::shared_ptr<diag::PipelineStats> stats_;

    async::AsyncMutex frame_rx_lock_;  // held by a waiting next_frame
    std::shared_ptr<FrameChannel> frame_rx_;
    mutable std::mutex display_mu_;
    DisplayInfo display_;
    std::unique_ptr<platform::CaptureControl> control_;
    std::shared_ptr<NewestPicture> newest_;
    bool running_ = false;
};

// The capture interval for a requested rate: 1000 / fps ms with fps clamped to 1..60.
std::chrono::milliseconds min_update_interval_for(std::uint32_t fps);

}  // namespace tavrin::capture
