// A capture library driven by the test: the test thread plays the capture
// thread and hands frames to the handler of the running capture, whether or
// not a frame was asked for (the requests are only counted).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/capture.h"

namespace tavrin::platform::fake {

struct CaptureStart {
    CaptureTarget target;
    CaptureSettings settings;
};

class FakeCaptureLibrary final : public ScreenCaptureLibrary,
                                 public std::enable_shared_from_this<FakeCaptureLibrary> {
public:
    void set_supported(bool min_update_interval, bool cursor_setting);
    // Later starts fail with this text (none: succeed again).
    void fail_starts_with(std::optional<std::string> error_text);

    bool min_update_interval_supported() override;
    bool cursor_setting_supported() override;
    Result<std::unique_ptr<CaptureControl>> start_threaded(const CaptureTarget& target,
                                                           const CaptureSettings& settings,
                                                           std::unique_ptr<CaptureHandler> handler) override;

    // Hands a frame to the running capture's handler; none when nothing runs.
    // A handler answering Stop ends the capture as the thread would.
    std::optional<CaptureFlow> deliver(const CaptureFrame& frame);
    // The monitor went away: the handler hears it and the capture ends.
    void close_item();
    // What the running captures' controls answer when asked whether the
    // screen is unchanged since the last frame (false at first).
    void set_unchanged(bool unchanged);

    bool running() const;
    std::vector<CaptureStart> starts() const;
    int stops() const;
    // Frames asked for through the running captures' controls.
    int requests() const;

private:
    friend class FakeCaptureControl;
    void end_capture(bool by_stop);
    void count_request();
    bool unchanged() const;

    mutable std::mutex mu_;
    bool interval_supported_ = true;
    bool cursor_supported_ = true;
    std::optional<std::string> failure_;
    std::unique_ptr<CaptureHandler> handler_;
    std::vector<CaptureStart> starts_;
    int stops_ = 0;
    int requests_ = 0;
    bool unchanged_ = false;
};

// BGRA test frames: pixel (x, y) of a pattern, rows `pitch` bytes apart, the
// row gaps filled with 0xEE.
std::vector<std::uint8_t> patterned_bgra(std::uint32_t width, std::uint32_t height, std::size_t pitch);

}  // namespace tavrin::platform::fake
