// Process-wide counters of the media pipeline, the monotonic uptime clock
// and the per-call-site limit of repeated warnings.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/core/result.h"

namespace tavrin::capture {

// Takes the start instant now if nobody has yet; call first thing at start-up.
void mark_process_start();

// Milliseconds on the monotonic clock since the start instant (taken by the
// first call when mark_process_start() was never called).
std::uint64_t uptime_ms();

// Why the latest controller message or event was turned away. Codes are
// stored as bytes; readers map unknown values to None.
enum class RejectReason : std::uint8_t {
    None = 0,
    ConsentInactive = 1,
    NotSharing = 2,
    NotController = 3,
    InvalidMessage = 4,
    ScreenUnknown = 5,
    InjectFailed = 6,
    NoPermission = 7,
};

// "consent_inactive", ...; "none" for 0 and for any unknown code.
std::string_view reject_reason_name(std::uint8_t code);

// State of the room's data channel as the last status message found it.
enum class DataChannelState : std::uint8_t { Unknown = 0, Open = 1, Failed = 2 };

// Never reset while the process runs. Counters are lock-free; only
// `last_error` takes a lock, and only on errors.
struct PipelineStats {
    std::atomic<std::uint64_t> frames_captured{0};
    std::atomic<std::uint64_t> frames_sent{0};
    std::atomic<std::uint64_t> last_frame_at{0};  // uptime_ms() + 1 of the last counted frame; 0: none yet
    std::atomic<std::uint64_t> encoder_errors{0};
    std::atomic<std::uint64_t> received{0};
    std::atomic<std::uint64_t> injected{0};
    std::atomic<std::uint64_t> rejected{0};
    std::atomic<std::uint8_t> last_reject_reason{0};
    std::atomic<std::uint8_t> data_channel_open{0};

    // Counts one frame that passed the capture's checks.
    void count_captured_frame();
    // Counts one rejection and remembers its reason.
    void reject(RejectReason reason);
    void set_data_channel(DataChannelState state);

    // The text of the last capture or hand-over error, cut to 300 bytes.
    void record_push_error(const Error& error);
    std::optional<std::string> last_error() const;

private:
    mutable std::mutex last_error_mu_;
    std::optional<std::string> last_error_;
};

// The process-wide statistics.
PipelineStats& pipeline_stats();

// Age of the last frame at `now_uptime_ms`; none before the first frame.
std::optional<std::uint64_t> last_frame_age_ms(std::uint64_t last_frame_at, std::uint64_t now_uptime_ms);

inline constexpr std::size_t kLastErrorLimit = 300;

// One per log call site (a function-local static): lets one line through per
// interval and counts the ones held back, which the next line reports in its
// field "pominiete".
class LogThrottle {
public:
    static constexpr std::uint64_t kDefaultIntervalMs = 10000;

    constexpr explicit LogThrottle(std::uint64_t interval_ms = kDefaultIntervalMs) : interval_ms_(interval_ms) {}

    // The number of lines held back since the last one when the caller may
    // log now; none when it may not.
    std::optional<std::uint64_t> allow();
    // The same at a given time, in the form uptime_ms() + 1.
    std::optional<std::uint64_t> allow_at(std::uint64_t now);

private:
    std::atomic<std::uint64_t> last_ms_{0};
    std::atomic<std::uint64_t> suppressed_{0};
    const std::uint64_t interval_ms_;
};

}  // namespace tavrin::capture
