// Counters of the media pipeline: frames captured and sent, encoder errors,
// controller input received, injected and turned away. One instance, owned by
// the program's services, is shared by the capture, the frame pump, the room
// tasks and the input thread, and read by the diagnostics report.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/core/uptime.h"

#include "lib/core/result.h"

namespace tavrin::diag {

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

// Age of the last frame at `now_uptime_ms`; none before the first frame.
std::optional<std::uint64_t> last_frame_age_ms(std::uint64_t last_frame_at, std::uint64_t now_uptime_ms);

inline constexpr std::size_t kLastErrorLimit = 300;

}  // namespace tavrin::diag
