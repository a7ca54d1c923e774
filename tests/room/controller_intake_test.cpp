// The gate for the controller's messages on its own, without a room: each
// check in its order with its reject code and line, and what each accepted
// kind hands to the share it serves.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "doubles.h"
#include "room/controller_intake.h"
#include "support/eventually.h"
#include "support/log_capture.h"

namespace tavrin::room {
namespace {

using test::LogCapture;
using testing::data;
using testing::FakeConsent;
using testing::FakeInput;

constexpr const char* kMove = R"({"t":"mousemove","x":0.5,"y":0.25,"seq":1,"ts":2})";
constexpr const char* kRightEdge = R"({"t":"mousedown","x":1.0,"y":0.0,"button":0,"seq":1,"ts":2})";
constexpr const char* kKey = R"({"t":"keydown","code":"KeyA","key":"a","seq":1,"ts":2})";
constexpr const char* kSharp = R"({"t":"quality","level":"sharp","seq":1,"ts":2})";
constexpr const char* kRevoke = R"({"t":"consent_revoke","seq":1,"ts":2})";

const capture::DisplayInfo kPrimary{"Ekran 1", 0, 0, 1920, 1080, 1, true};
// Left of the primary display: its left edge is negative.
const capture::DisplayInfo kLeftOfPrimary{"Ekran 2", -1920, 0, 1920, 1080, 2, false};

// The share the intake serves, as plain values it records into.
struct Share {
    bool sharing = true;
    capture::DisplayInfo display = kPrimary;
    std::mutex mu;
    int sharing_asks = 0;
    std::vector<QualityLevel> qualities;
    std::vector<std::pair<std::int32_t, std::int32_t>> recorded;
    std::vector<std::string> reports;
};

struct Fixture {
    Fixture() {
        auto box = std::make_unique<FakeInput>();
        input = box.get();
        handle = std::make_shared<async::AsyncLocked<std::unique_ptr<input::InputInjector>>>(std::move(box));
        intake.emplace(IntakeDeps{
            .consent = consent,
            .stats = stats,
            .input = handle,
            .current_display = [s = share] { return s->display; },
            .is_sharing = [s = share]() -> async::Task<bool> {
                std::lock_guard lock(s->mu);
                ++s->sharing_asks;
                co_return s->sharing;
            },
            .set_quality = [s = share](QualityLevel level) -> async::Task<void> {
                std::lock_guard lock(s->mu);
                s->qualities.push_back(level);
                co_return;
            },
            .record_injection =
                [s = share](std::int32_t x, std::int32_t y) {
                    std::lock_guard lock(s->mu);
                    s->recorded.emplace_back(x, y);
                },
            .report = [s = share](std::string reason) -> async::Task<void> {
                std::lock_guard lock(s->mu);
                s->reports.push_back(std::move(reason));
                co_return;
            },
        });
    }
    void take(const std::string& payload, std::string sender = "teacher-1") {
        async::block_on(intake->take(data(payload, std::move(sender))));
    }

    std::shared_ptr<FakeConsent> consent = std::make_shared<FakeConsent>();
    std::shared_ptr<diag::PipelineStats> stats = std::make_shared<diag::PipelineStats>();
    std::shared_ptr<Share> share = std::make_shared<Share>();
    FakeInput* input = nullptr;
    SharedInput handle;
    std::optional<ControllerIntake> intake;
};

enum class Control { Idle, Active, ActiveControllerUnnamed };

void set_control(FakeConsent& consent, Control control) {
    switch (control) {
        case Control::Idle: break;
        case Control::Active: consent.activate("lesson-1"); break;
        case Control::ActiveControllerUnnamed: consent.set(consent::Active{"cs-1", "req-1", "", "lesson-1"}); break;
    }
}

TEST(ControllerIntake, ChecksInOrderAndWhatEachAcceptedKindDoes) {
    struct Case {
        const char* name;
        Control control;
        bool sharing;
        capture::DisplayInfo display;
        std::string sender;
        std::string payload;
        std::uint8_t reason;  // 0: accepted
        const char* line;     // the reject's line, or the accepted kind's
        int sharing_asks;     // whether the check reached the share at all
        std::vector<std::string> injected;
        std::vector<std::pair<std::int32_t, std::int32_t>> recorded;
        std::vector<QualityLevel> qualities;
    };
    const Case cases[] = {
        {"consent idle, before anything else", Control::Idle, true, kPrimary, "teacher-1", kMove, 1,
         "DataReceived while not Active — ignoring", 0, {}, {}, {}},
        {"screen not published", Control::Active, false, kPrimary, "teacher-1", kMove, 2,
         "DataReceived, ale ekran nie jest publikowany — ignoruję", 1, {}, {}, {}},
        {"quality while not published", Control::Active, false, kPrimary, "teacher-1", kSharp, 2,
         "ekran nie jest publikowany", 1, {}, {}, {}},
        {"another participant", Control::Active, true, kPrimary, "student-2", kMove, 3,
         R"(DataReceived from non-controller — ignoring expected="teacher-1" got="student-2")", 1, {}, {}, {}},
        {"unnamed sender", Control::Active, true, kPrimary, "", kMove, 3,
         R"(DataReceived from non-controller — ignoring expected="teacher-1" got="")", 1, {}, {}, {}},
        {"unnamed sender, unnamed controller", Control::ActiveControllerUnnamed, true, kPrimary, "", kKey, 3,
         R"(DataReceived from non-controller — ignoring expected="" got="")", 1, {}, {}, {}},
        {"trailing text", Control::Active, true, kPrimary, "teacher-1", std::string(kMove) + " x", 4,
         "DataReceived: invalid InputEvent JSON kategoria=\"syntax\"", 1, {}, {}, {}},
        {"key while the display size is unknown", Control::Active, true, {}, "teacher-1", kKey, 5,
         "inject skipped — screen dims not yet known", 1, {}, {}, {}},
        {"pointer: injected and recorded at its pixel", Control::Active, true, kPrimary, "teacher-1", kMove, 0,
         nullptr, 1, {"mousemove"}, {{960, 270}}, {}},
        {"pointer on a display left of the primary one", Control::Active, true, kLeftOfPrimary, "teacher-1",
         kRightEdge, 0, nullptr, 1, {"mousedown"}, {{-1, 0}}, {}},
        {"key: injected, not recorded", Control::Active, true, kPrimary, "teacher-1", kKey, 0, nullptr, 1,
         {"keydown"}, {}, {}},
        {"quality: handed to the share", Control::Active, true, kPrimary, "teacher-1", kSharp, 0,
         "control: quality change requested lvl=2", 1, {}, {}, {2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        set_control(*f.consent, c.control);
        f.share->sharing = c.sharing;
        f.share->display = c.display;
        LogCapture log;
        f.take(c.payload, c.sender);

        EXPECT_EQ(f.stats->received.load(), 1u);
        EXPECT_EQ(f.stats->rejected.load(), c.reason ? 1u : 0u);
        EXPECT_EQ(f.stats->last_reject_reason.load(), c.reason);
        if (c.line) {
            EXPECT_EQ(log.count(c.line), 1u) << log.lines();
        }
        std::vector<std::string> kinds;
        for (const auto& injected : f.input->injected()) {
            kinds.push_back(injected.kind);
            EXPECT_EQ(injected.rect, capture::display_rect(c.display));
        }
        EXPECT_EQ(kinds, c.injected);
        std::lock_guard lock(f.share->mu);
        EXPECT_EQ(f.share->sharing_asks, c.sharing_asks);
        EXPECT_EQ(f.share->recorded, c.recorded);
        EXPECT_EQ(f.share->qualities, c.qualities);
        EXPECT_TRUE(f.share->reports.empty());
        EXPECT_TRUE(f.consent->revokes().empty());
    }
}

TEST(ControllerIntake, ConsentRevokeEndsControlWithoutWaitingForIt) {
    Fixture f;
    f.consent->activate("lesson-1");
    LogCapture log;
    f.take(kRevoke);
    EXPECT_EQ(log.count("received consent_revoke from controller"), 1u);
    ASSERT_TRUE(test::eventually([&] { return f.consent->revokes().size() == 1; }));
    EXPECT_EQ(f.consent->revokes()[0], "controller_revoked");
    EXPECT_TRUE(f.input->injected().empty());
    EXPECT_EQ(f.stats->rejected.load(), 0u);
}

TEST(ControllerIntake, PermissionHintGoesOncePerPublication) {
    Fixture f;
    f.consent->activate("lesson-1");
    f.input->set_permission_missing(true);
    for (int i = 0; i < 3; ++i) f.take(kMove);
    EXPECT_EQ(f.input->injected().size(), 3u) << "the events still go to the input thread";
    {
        std::lock_guard lock(f.share->mu);
        EXPECT_EQ(f.share->reports, std::vector<std::string>{std::string(kPermissionHint)});
    }
    f.intake->publication_started();
    f.take(kKey);
    std::lock_guard lock(f.share->mu);
    EXPECT_EQ(f.share->reports.size(), 2u);
}

TEST(ControllerIntake, ThrottledRejectsAreCountedEveryTimeAndLoggedOnce) {
    Fixture f;
    LogCapture log;
    for (int i = 0; i < 5; ++i) f.take(kMove);
    EXPECT_EQ(f.stats->rejected.load(), 5u);
    EXPECT_EQ(log.count("DataReceived while not Active — ignoring"), 1u) << log.lines();
}

}  // namespace
}  // namespace tavrin::room
