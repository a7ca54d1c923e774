/*
 * Plays a screen capture without a system: starting stores the handler, and the test pushes frames
 * or a monitor loss into it. A capture counts as running while a handler is stored; a stop, a Stop
 * answer and a monitor loss all end it through end_capture. The control handed to the consumer
 * holds only a weak pointer, so it may outlive the library and then does nothing. The mutex guards
 * the state but is released before the handler is called.
 */
#include "platform/fake/fake_capture.h"

#include <algorithm>

namespace tavrin::platform::fake {

class FakeCaptureControl final : public CaptureControl {
public:
    explicit FakeCaptureControl(std::weak_ptr<FakeCaptureLibrary> library) : library_(std::move(library)) {}
    void request_frame() override {
        if (auto lib = library_.lock()) lib->count_request();
    }
    bool unchanged_since_last_frame() override {
        auto lib = library_.lock();
        return lib && lib->unchanged();
    }
    Status stop() override {
        if (auto lib = library_.lock()) lib->end_capture(true);
        // After the first stop the control is detached: a second stop is not counted and later
        // requests are ignored.
        library_.reset();
        return {};
    }

private:
    std::weak_ptr<FakeCaptureLibrary> library_;
};

void FakeCaptureLibrary::set_supported(bool min_update_interval, bool cursor_setting) {
    std::lock_guard lock(mu_);
    interval_supported_ = min_update_interval;
    cursor_supported_ = cursor_setting;
}

void FakeCaptureLibrary::fail_starts_with(std::optional<std::string> error_text) {
    std::lock_guard lock(mu_);
    failure_ = std::move(error_text);
}

bool FakeCaptureLibrary::min_update_interval_supported() {
    std::lock_guard lock(mu_);
    return interval_supported_;
}

bool FakeCaptureLibrary::cursor_setting_supported() {
    std::lock_guard lock(mu_);
    return cursor_supported_;
}

Result<std::unique_ptr<CaptureControl>> FakeCaptureLibrary::start_threaded(const CaptureTarget& target,
                                                                           const CaptureSettings& settings,
                                                                           std::unique_ptr<CaptureHandler> handler) {
    std::lock_guard lock(mu_);
    // Noted before the failure check, so starts() also lists the attempts that failed.
    starts_.push_back({target, settings});
    if (failure_) return make_error(*failure_);
    handler_ = std::move(handler);
    // weak_from_this gives an empty pointer unless a shared_ptr owns the library, and the control
    // would then do nothing.
    return std::unique_ptr<CaptureControl>(std::make_unique<FakeCaptureControl>(weak_from_this()));
}

std::optional<CaptureFlow> FakeCaptureLibrary::deliver(const CaptureFrame& frame) {
    std::unique_lock lock(mu_);
    if (!handler_) return std::nullopt;
    CaptureHandler* handler = handler_.get();
    lock.unlock();  // the handler runs as on its own thread; only this test thread delivers
    // A handler may ask its control for the next frame here; with mu_ still held that could
    // deadlock, as count_request locks it again.
    CaptureFlow flow = handler->on_capture_frame(frame);
    if (flow == CaptureFlow::Stop) end_capture(false);
    return flow;
}

void FakeCaptureLibrary::close_item() {
    std::unique_lock lock(mu_);
    if (!handler_) return;
    CaptureHandler* handler = handler_.get();
    lock.unlock();
    handler->on_capture_closed();
    end_capture(false);
}

void FakeCaptureLibrary::end_capture(bool by_stop) {
    // Declared outside the locked block so that the handler is destroyed after mu_ is released and
    // its destructor may use the library.
    std::unique_ptr<CaptureHandler> ended;
    {
        std::lock_guard lock(mu_);
        ended = std::move(handler_);
        // Counts a stop even when the handler had already gone.
        if (by_stop) ++stops_;
    }
}

void FakeCaptureLibrary::count_request() {
    std::lock_guard lock(mu_);
    ++requests_;
}

void FakeCaptureLibrary::set_unchanged(bool unchanged) {
    std::lock_guard lock(mu_);
    unchanged_ = unchanged;
}

bool FakeCaptureLibrary::unchanged() const {
    std::lock_guard lock(mu_);
    return unchanged_ && handler_ != nullptr;
}

int FakeCaptureLibrary::requests() const {
    std::lock_guard lock(mu_);
    return requests_;
}

bool FakeCaptureLibrary::running() const {
    std::lock_guard lock(mu_);
    return handler_ != nullptr;
}

std::vector<CaptureStart> FakeCaptureLibrary::starts() const {
    std::lock_guard lock(mu_);
    return starts_;
}

int FakeCaptureLibrary::stops() const {
    std::lock_guard lock(mu_);
    return stops_;
}

std::vector<std::uint8_t> patterned_bgra(std::uint32_t width, std::uint32_t height, std::size_t pitch) {
    // A pitch below a row still gets room for its pixels (frames with bad geometry).
    std::vector<std::uint8_t> out(std::max<std::size_t>(pitch, std::size_t{width} * 4) * height, 0xEE);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = out.data() + y * std::max<std::size_t>(pitch, std::size_t{width} * 4) + x * 4;
            // Values wrap at 256. Pixel (3, 2) gets blue 23, green 13 and red 1; blue at (40, 0)
            // is 280, stored as 24.
            p[0] = static_cast<std::uint8_t>(x * 7 + y);
            p[1] = static_cast<std::uint8_t>(y * 5 + x);
            p[2] = static_cast<std::uint8_t>(x ^ y);
            p[3] = 0xFF;
        }
    }
    return out;
}

}  // namespace tavrin::platform::fake
