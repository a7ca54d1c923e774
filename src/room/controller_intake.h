// The gate for the controller's data messages: the checks each message passes
// in their order (consent, sharing, sender, form, display), the reject codes
// and their throttled lines, and what an accepted message does. It holds no
// room; what it acts on comes in through its collaborators.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "capture/display.h"
#include "consent/control_consent.h"
#include "diag/pipeline_stats.h"
#include "input/input_thread.h"
#include "lib/async/mutex.h"
#include "lib/async/runtime.h"
#include "lib/log/throttle.h"
#include "livekit/room.h"
#include "room/quality.h"

namespace tavrin::room {

// The input thread's handle, shared with the rest of the program.
using SharedInput = std::shared_ptr<async::AsyncLocked<std::unique_ptr<input::InputInjector>>>;

// Sent as a "share_failed" reason when input injection lacks its permission.
extern const std::string_view kPermissionHint;

// One per throttled reject line.
struct IntakeThrottles {
    log::LogThrottle consent_inactive;
    log::LogThrottle not_sharing;
    log::LogThrottle not_controller;
    log::LogThrottle screen_unknown;
};

// Everything the intake works with; each must outlive it.
struct IntakeDeps {
    std::shared_ptr<consent::ControlConsent> consent;
    std::shared_ptr<diag::PipelineStats> stats;
    SharedInput input;
    // The display the controller sees: the rectangle input is mapped onto.
    std::function<capture::DisplayInfo()> current_display;
    // Whether the screen track is published now.
    std::function<async::Task<bool>()> is_sharing;
    // The controller's quality change.
    std::function<async::Task<void>(QualityLevel level)> set_quality;
    // The pixel a pointer event lands on, for the pointer mirror's echo check.
    std::function<void(std::int32_t x, std::int32_t y)> record_injection;
    // A "share_failed" message with this reason to the controller, when a
    // room is joined.
    std::function<async::Task<void>(std::string reason)> report;
};

class ControllerIntake {
public:
    explicit ControllerIntake(IntakeDeps deps) : deps_(std::move(deps)) {}

    // One data message from the room; a message that fails a check is
    // counted as rejected and dropped.
    async::Task<void> take(const livekit::DataReceived& packet);
    // A new screen publication: the permission hint may be sent once more.
    void publication_started() { permission_hint_sent_.store(false); }

private:
    async::Task<void> pointer_and_key(const input::InputEvent& event);
    void reject(diag::RejectReason reason);

    const IntakeDeps deps_;
    IntakeThrottles throttles_;
    std::atomic<bool> permission_hint_sent_{false};
};

}  // namespace tavrin::room
