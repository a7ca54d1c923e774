// The diagnostics report as the teacher receives it: members, nesting, null
// and left-out values, byte order of names.
#include <gtest/gtest.h>

#include "diag/report.h"

namespace tavrin::diag {
namespace {

const SystemInfo kSystem{.os = "linux", .os_version = "6.1.0", .arch = "x86_64"};

TEST(DiagReport, MinimalReportBeforeAnythingIsRegistered) {
    PipelineStats stats;
    // Uptime comes in milliseconds and goes out in whole seconds, rounded down: 59999 gives 59.
    // The time stamp passes through as given.
    const DiagReport report = pipeline_report(kSystem, stats, 1767225600000, 59'999);
    // Capture and input values that are unknown appear as null, while consent, sharing, display
    // and livekit are left out until they are set.
    EXPECT_EQ(report.to_json().dump(),
              R"j({"appVersion":"0.2.0","arch":"x86_64","capture":{"encoderErrors":0,"framesCaptured":0,)j"
              R"j("framesSent":0,"lastError":null,"lastFrameAgeMs":null},"input":{"injected":0,)j"
              R"j("lastRejectReason":null,"received":0,"rejected":0},"os":"linux","osVersion":"6.1.0",)j"
              R"j("ts":1767225600000,"uptimeSec":59})j");
}

TEST(DiagReport, FullReportInByteOrderOfNames) {
    PipelineStats stats;
    stats.frames_captured = 120;
    stats.frames_sent = 118;
    stats.last_frame_at = 9'001;  // frame at uptime 9000
    stats.encoder_errors = 2;
    stats.record_push_error(Error("frame channel closed"));
    stats.received = 40;
    stats.injected = 38;
    stats.reject(RejectReason::ScreenUnknown);
    DiagReport report = pipeline_report({.os = "linux", .os_version = std::nullopt, .arch = "aarch64"}, stats, 5,
                                        10'000);
    // pipeline_report fills in the system, time and counters; the rest is up to the caller, and
    // each member set here turns up in the JSON.
    report.consent_state = "active";
    report.sharing = true;
    report.display = "Ekran 1 — 1920×1080 (główny)";
    report.displays = std::vector<DisplayEntry>{{1, "Ekran 1", 1920, 1080, true}, {2, "Ekran 2", 1280, 1024, false}};
    report.livekit = LivekitState{"connected", true};
    // Names are sorted by byte at each level, whatever order they were set in: "appVersion"
    // precedes "arch" because p comes before r. The last frame at 9000 and an uptime of 10000 give
    // the age 1000.
    EXPECT_EQ(report.to_json().dump(),
              R"j({"appVersion":"0.2.0","arch":"aarch64","capture":{"encoderErrors":2,"framesCaptured":120,)j"
              R"j("framesSent":118,"lastError":"frame channel closed","lastFrameAgeMs":1000},)j"
              R"j("consentState":"active","display":"Ekran 1 — 1920×1080 (główny)",)j"
              R"j("displays":[{"height":1080,"id":1,"name":"Ekran 1","shared":true,"width":1920},)j"
              R"j({"height":1024,"id":2,"name":"Ekran 2","shared":false,"width":1280}],)j"
              R"j("input":{"injected":38,"lastRejectReason":"screen_unknown","received":40,"rejected":1},)j"
              R"j("livekit":{"connectionState":"connected","dataChannelOpen":true},"os":"linux",)j"
              R"j("sharing":true,"ts":5,"uptimeSec":10})j")
        << "an unknown OS version is left out";
}

TEST(DiagReport, RejectNamesAndDataChannelStates) {
    const struct {
        std::uint8_t code;
        std::optional<std::string> name;
    } names[] = {{0, std::nullopt}, {1, "consent_inactive"}, {3, "not_controller"}, {7, "no_permission"},
                 {8, std::nullopt}, {255, std::nullopt}};
    // Code 0 and unknown codes give no name here, which the report writes as null, where
    // reject_reason_name says "none".
    for (const auto& c : names) EXPECT_EQ(reject_reason_of(c.code), c.name) << int(c.code);

    // Only 1 and 2 are an answer; 0 and 3 leave the state unknown.
    EXPECT_EQ(data_channel_open_of(0), std::nullopt);
    EXPECT_EQ(data_channel_open_of(1), true);
    EXPECT_EQ(data_channel_open_of(2), false);
    EXPECT_EQ(data_channel_open_of(3), std::nullopt);

    DiagReport report;
    // An unknown data channel state is left out, not written as null as in the capture part.
    report.livekit = LivekitState{"none", std::nullopt};
    EXPECT_EQ(report.to_json()["livekit"].dump(), R"j({"connectionState":"none"})j");
}

}  // namespace
}  // namespace tavrin::diag
