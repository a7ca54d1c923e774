// The snapshot of the program's state that the teacher receives while
// diagnostics are on: the "report" member of a "diag_report" push message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "diag/pipeline_stats.h"

namespace tavrin::diag {

struct DisplayEntry {
    std::uint32_t id = 0;
    std::string name;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool shared = false;
};

struct CaptureCounters {
    std::uint64_t frames_captured = 0;
    std::uint64_t frames_sent = 0;
    std::optional<std::uint64_t> last_frame_age_ms;  // null before the first frame
    std::uint64_t encoder_errors = 0;
    std::optional<std::string> last_error;
};

struct InputCounters {
    std::uint64_t received = 0;
    std::uint64_t injected = 0;
    std::uint64_t rejected = 0;
    std::optional<std::string> last_reject_reason;  // null: nothing rejected yet
};

struct LivekitState {
    std::string connection_state;            // "none", "disconnected", "connected", "reconnecting", "busy"
    std::optional<bool> data_channel_open;   // left out when unknown
};

// Absent members are left out; inside "capture" and "input" they are null.
struct DiagReport {
    std::uint64_t ts = 0;
    std::optional<std::string> app_version;
    std::optional<std::string> os;
    std::optional<std::string> os_version;
    std::optional<std::string> arch;
    std::optional<std::string> consent_state;
    std::optional<bool> sharing;
    std::optional<std::string> display;
    std::optional<std::vector<DisplayEntry>> displays;
    std::optional<CaptureCounters> capture;
    std::optional<InputCounters> input;
    std::optional<LivekitState> livekit;
    std::optional<std::uint64_t> uptime_sec;

    // Every object with its members in byte order of their names.
    nlohmann::json to_json() const;
};

// What the system says of itself ("os", "osVersion", "arch").
struct SystemInfo {
    std::string os;
    std::optional<std::string> os_version;  // left out when unknown
    std::string arch;
};

// The name of a reject code; none for 0 and for any code above 7.
std::optional<std::string> reject_reason_of(std::uint8_t code);
// "dataChannelOpen" of a recorded data channel state; none when unknown.
std::optional<bool> data_channel_open_of(std::uint8_t state);

// What every report holds whatever else is registered: the time, the
// program and system, the uptime and the pipeline's counters.
DiagReport pipeline_report(const SystemInfo& system, const PipelineStats& stats, std::uint64_t now_ms,
                           std::uint64_t uptime_ms);

}  // namespace tavrin::diag
