/*
 * Updates and reads the pipeline counters that several threads share. The numbers are relaxed
 * atomics: each is right by itself, but nothing orders one against another, so a reader may see a
 * new frame count beside an older timestamp. The error text cannot be atomic and has its own
 * mutex.
 */
#include "diag/pipeline_stats.h"

#include <array>

#include "lib/core/text.h"
#include "lib/core/uptime.h"

namespace tavrin::diag {
std::string_view reject_reason_name(std::uint8_t code) {
    static constexpr std::array<std::string_view, 8> kNames = {
        "none", "consent_inactive", "not_sharing", "not_controller",
        "invalid_message", "screen_unknown", "inject_failed", "no_permission"};
    return code < kNames.size() ? kNames[code] : kNames[0];
}

void PipelineStats::count_captured_frame() {
    frames_captured.fetch_add(1, std::memory_order_relaxed);
    last_frame_at.store(uptime_ms() + 1, std::memory_order_relaxed);
}

void PipelineStats::reject(RejectReason reason) {
    rejected.fetch_add(1, std::memory_order_relaxed);
    last_reject_reason.store(static_cast<std::uint8_t>(reason), std::memory_order_relaxed);
}

void PipelineStats::set_data_channel(DataChannelState state) {
    data_channel_open.store(static_cast<std::uint8_t>(state), std::memory_order_relaxed);
}

void PipelineStats::record_push_error(const Error& error) {
    // Cut before locking, so the lock covers no more than the move.
    std::string text = truncate_with_ellipsis(error.text(), kLastErrorLimit);
    std::lock_guard lock(last_error_mu_);
    last_error_ = std::move(text);
}

std::optional<std::string> PipelineStats::last_error() const {
    std::lock_guard lock(last_error_mu_);
    return last_error_;
}

std::optional<std::uint64_t> last_frame_age_ms(std::uint64_t last_frame_at, std::uint64_t now_uptime_ms) {
    if (last_frame_at == 0) return std::nullopt;
    const std::uint64_t at = last_frame_at - 1;
    // A stored 1001 means uptime 1000, so at 1250 the age is 250. A frame stamped after the caller
    // read the clock gives 0 instead of wrapping around.
    return now_uptime_ms > at ? now_uptime_ms - at : 0;
}

}  // namespace tavrin::diag
