/*
 * Builds the state report and turns it into JSON. pipeline_report fills in the time, program,
 * system, uptime and counters, and leaves consent, sharing, displays and livekit unset; to_json
 * then writes the members that are present. The counters are loaded one after another while the
 * pipeline may be running, so together they are not one exact moment.
 */
#include "diag/report.h"

#include "lib/settings/platform_api.h"

namespace tavrin::diag {
namespace {

using json = nlohmann::json;

// Both branches must be json for the conditional to have one type; an empty text becomes null.
json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

}  // namespace

nlohmann::json DiagReport::to_json() const {
    // nlohmann::json keeps object members in a std::map: byte order of names.
    json out = json::object();
    out["ts"] = ts;
    if (app_version) out["appVersion"] = *app_version;
    if (os) out["os"] = *os;
    if (os_version) out["osVersion"] = *os_version;
    if (arch) out["arch"] = *arch;
    if (consent_state) out["consentState"] = *consent_state;
    if (sharing) out["sharing"] = *sharing;
    if (display) out["display"] = *display;
    if (displays) {
        json list = json::array();
        for (const auto& d : *displays) {
            // A braced list of pairs that all start with a string becomes a JSON object, so each
            // display is an object and not a nested array. An empty vector still writes "displays"
            // as [].
            list.push_back({{"id", d.id}, {"name", d.name}, {"width", d.width}, {"height", d.height}, {"shared", d.shared}});
        }
        out["displays"] = std::move(list);
    }
    if (capture) {
        // The block's keys are all written once it is present; empty optionals become null here
        // instead of being left out.
        out["capture"] = {{"framesCaptured", capture->frames_captured},
                          {"framesSent", capture->frames_sent},
                          {"lastFrameAgeMs", capture->last_frame_age_ms ? json(*capture->last_frame_age_ms) : json(nullptr)},
                          {"encoderErrors", capture->encoder_errors},
                          {"lastError", optional_text(capture->last_error)}};
    }
    if (input) {
        out["input"] = {{"received", input->received},
                        {"injected", input->injected},
                        {"rejected", input->rejected},
                        {"lastRejectReason", optional_text(input->last_reject_reason)}};
    }
    if (livekit) {
        // The double braces make a one-member object; single braces would make an array of two
        // strings.
        json state = {{"connectionState", livekit->connection_state}};
        if (livekit->data_channel_open) state["dataChannelOpen"] = *livekit->data_channel_open;
        out["livekit"] = std::move(state);
    }
    if (uptime_sec) out["uptimeSec"] = *uptime_sec;
    return out;
}

std::optional<std::string> reject_reason_of(std::uint8_t code) {
    // Zero and unknown codes give no value, so the JSON carries null and not the text "none": 3
    // gives "not_controller", 8 gives nothing. A new reason needs this bound raised along with the
    // name table.
    if (code == 0 || code > 7) return std::nullopt;
    return std::string(reject_reason_name(code));
}

std::optional<bool> data_channel_open_of(std::uint8_t state) {
    if (state == static_cast<std::uint8_t>(DataChannelState::Open)) return true;
    if (state == static_cast<std::uint8_t>(DataChannelState::Failed)) return false;
    return std::nullopt;
}

DiagReport pipeline_report(const SystemInfo& system, const PipelineStats& stats, std::uint64_t now_ms,
                           std::uint64_t uptime_ms) {
    DiagReport report;
    report.ts = now_ms;
    report.app_version = std::string(app_version());
    report.os = system.os;
    report.os_version = system.os_version;
    report.arch = system.arch;
    // Whole seconds, rounded down: 59,999 ms gives 59.
    report.uptime_sec = uptime_ms / 1000;
    // The frame age is right only if `uptime_ms` comes from the same clock that
    // count_captured_frame stamps with.
    report.capture = CaptureCounters{
        .frames_captured = stats.frames_captured.load(),
        .frames_sent = stats.frames_sent.load(),
        .last_frame_age_ms = last_frame_age_ms(stats.last_frame_at.load(), uptime_ms),
        .encoder_errors = stats.encoder_errors.load(),
        .last_error = stats.last_error(),
    };
    report.input = InputCounters{
        .received = stats.received.load(),
        .injected = stats.injected.load(),
        .rejected = stats.rejected.load(),
        .last_reject_reason = reject_reason_of(stats.last_reject_reason.load()),
    };
    return report;
}

}  // namespace tavrin::diag
