// The controller's messages: the checks in their order with their reject
// codes, and what each accepted kind does.
#include <gtest/gtest.h>

#include "doubles.h"
#include "support/log_capture.h"
#include "support/eventually.h"

namespace tavrin::room {
namespace {

using test::LogCapture;
using testing::data;
using testing::Harness;
using testing::messages_of;
using tavrin::test::eventually;

// On the 1920×1080 test display this lands on pixel 960, 270 (0.5 × 1920 and 0.25 × 1080), the
// position the recorded-pixel test checks.
constexpr const char* kMove = R"({"t":"mousemove","x":0.5,"y":0.25,"seq":1,"ts":2})";
constexpr const char* kKey = R"({"t":"keydown","code":"KeyA","key":"a","seq":1,"ts":2})";

enum class Before { Idle, ActiveNotSharing, Sharing, SharingNoDisplaySize, SharingControllerUnnamed };

void prepare(Harness& h, Before setup) {
    switch (setup) {
        case Before::Idle: ASSERT_TRUE(h.join("lesson-1").ok()); break;
        case Before::ActiveNotSharing:
            ASSERT_TRUE(h.join("lesson-1").ok());
            h.consent->activate("lesson-1");
            break;
        case Before::Sharing: h.share(); break;
        case Before::SharingNoDisplaySize:
            h.share();
            h.manager->set_current_display({});
            break;
        case Before::SharingControllerUnnamed:
            h.share();
            h.consent->set(consent::Active{"cs-1", "req-1", "", "lesson-1"});
            break;
    }
}

TEST(Intake, ChecksInOrderWithTheirRejectCodes) {
    struct Case {
        const char* name;
        Before setup;
        std::string sender;
        std::string payload;
        std::uint8_t reason;  // 0: accepted
        const char* line;
    };
    const Case cases[] = {
        {"consent idle", Before::Idle, "teacher-1", kMove, 1, "DataReceived while not Active — ignoring"},
        {"screen not published", Before::ActiveNotSharing, "teacher-1", kMove, 2,
         "DataReceived, ale ekran nie jest publikowany — ignoruję"},
        {"quality while not published", Before::ActiveNotSharing, "teacher-1",
         R"({"t":"quality","level":"sharp","seq":1,"ts":2})", 2, "ekran nie jest publikowany"},
        {"another participant", Before::Sharing, "student-2", kMove, 3,
         R"(DataReceived from non-controller — ignoring expected="teacher-1" got="student-2")"},
        {"trailing text", Before::Sharing, "teacher-1", std::string(kMove) + " x", 4,
         "DataReceived: invalid InputEvent JSON kategoria=\"syntax\""},
        {"key while the display size is unknown", Before::SharingNoDisplaySize, "teacher-1", kKey, 5,
         "inject skipped — screen dims not yet known"},
        // The library names no sender for a participant the room never
        // announced, nor for the media server: neither is the controller.
        {"unnamed sender", Before::Sharing, "", kMove, 3,
         R"(DataReceived from non-controller — ignoring expected="teacher-1" got="")"},
        {"unnamed sender, unnamed controller", Before::SharingControllerUnnamed, "", kKey, 3,
         R"(DataReceived from non-controller — ignoring expected="" got="")"},
        {"the controller's name in another case", Before::Sharing, "Teacher-1", kMove, 3,
         R"(DataReceived from non-controller — ignoring expected="teacher-1" got="Teacher-1")"},
        {"from the controller", Before::Sharing, "teacher-1", kMove, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        prepare(h, c.setup);
        LogCapture log;
        h.client->room(0)->inner().push_event(data(c.payload, c.sender));
        if (c.reason) {
            // The rejection is counted before its line is written: wait for both.
            ASSERT_TRUE(eventually([&] { return h.stats->rejected.load() == 1 && log.count(c.line) > 0; }))
                << log.lines();
            EXPECT_EQ(h.stats->last_reject_reason.load(), c.reason);
            EXPECT_EQ(log.count(c.line), 1u) << log.lines();
            EXPECT_TRUE(h.input->injected().empty());
        } else {
            ASSERT_TRUE(eventually([&] { return h.input->injected().size() == 1; }));
            EXPECT_EQ(h.stats->rejected.load(), 0u);
            EXPECT_EQ(h.input->injected()[0].rect, (input::DisplayRect{0, 0, 1920, 1080}));
        }
        EXPECT_EQ(h.stats->received.load(), 1u);
    }
}

// The column counts from 1 and points at the offending character. kMove has 49 characters and " x"
// adds two, so the stray x is character 51, and the line ends with kolumna=51 len=51.
TEST(Intake, InvalidJsonLineNamesCategoryColumnAndLength) {
    Harness h;
    h.share();
    LogCapture log;
    const std::string payload = std::string(kMove) + " x";
    for (int i = 0; i < 2; ++i) h.client->room(0)->inner().push_event(data(payload));
    ASSERT_TRUE(eventually([&] { return h.stats->rejected.load() == 2; }));
    const std::string line = "DataReceived: invalid InputEvent JSON kategoria=\"syntax\" kolumna=" +
                             std::to_string(payload.size()) + " len=" + std::to_string(payload.size());
    EXPECT_EQ(log.count(line), 2u) << "never throttled\n" << log.lines();
}

// The limit applies to the log line alone: five messages without consent raise the counter to 5
// but leave one line. Invalid JSON, in the test above, is exempt from it.
TEST(Intake, RepeatedRejectsAreLoggedOncePerInterval) {
    Harness h;
    ASSERT_TRUE(h.join("lesson-1").ok());
    LogCapture log;
    for (int i = 0; i < 5; ++i) h.client->room(0)->inner().push_event(data(kMove));
    ASSERT_TRUE(eventually([&] { return h.stats->rejected.load() == 5; }));
    EXPECT_EQ(log.count("DataReceived while not Active — ignoring"), 1u);
}

// The key is sent after the move so that a wrongly recorded key would push next() to 2. Waiting
// for both injections makes sure the key was handled before the record is read.
TEST(Intake, PointerEventsAreRecordedAtTheirPixel) {
    Harness h;
    h.share();
    h.client->room(0)->inner().push_event(data(kMove));
    h.client->room(0)->inner().push_event(data(kKey));
    ASSERT_TRUE(eventually([&] { return h.input->injected().size() == 2; }));
    const RecentInjections recent = h.manager->recent_injections();
    EXPECT_EQ(recent.next(), 1u) << "keys are not pointer positions";
    EXPECT_EQ(recent.slots()[0].x, 960);
    EXPECT_EQ(recent.slots()[0].y, 270);
    EXPECT_EQ(recent.slots()[0].at, testing::kNow);
}

// A missing permission does not stop injection: all three moves still reach the input double, and
// the hint goes out beside them. What is remembered belongs to the publication, so a restarted
// capture allows one more hint.
TEST(Intake, PermissionHintGoesOncePerPublication) {
    Harness h;
    h.share();
    h.input->set_permission_missing(true);
    auto& room = h.client->room(0)->inner();
    for (int i = 0; i < 3; ++i) room.push_event(data(kMove));
    ASSERT_TRUE(eventually([&] { return h.input->injected().size() == 3; }));
    EXPECT_TRUE(eventually([&] { return messages_of(room, "share_failed").size() == 1; }));
    EXPECT_NE(messages_of(room, "share_failed")[0].find(std::string(kPermissionHint)), std::string::npos);

    async::block_on(h.manager->restart_capture("wznowieniu obrazu", true));  // a new publication
    room.push_event(data(kMove));
    EXPECT_TRUE(eventually([&] { return messages_of(room, "share_failed").size() == 2; }));
}

// The reason passed on names the controller's side; the share tests use "controllee_stopped" for a
// revoke from the other side.
TEST(Intake, ConsentRevokeStartsTheRevokeAndTheLoopGoesOn) {
    Harness h;
    h.share();
    auto& room = h.client->room(0)->inner();
    room.push_event(data(R"({"t":"consent_revoke","seq":1,"ts":2})"));
    ASSERT_TRUE(eventually([&] { return h.consent->revokes().size() == 1; }));
    EXPECT_EQ(h.consent->revokes()[0], "controller_revoked");
}

// Level names are matched with their case, and text that is not recognised falls back to level 1.
// The request line is logged even when the level stays the same, so it serves as the signal that
// the message was handled in all three cases.
TEST(Intake, QualityMessagesMapTheirLevel) {
    struct Case {
        const char* level;
        std::uint64_t bitrate;
        // Total publish requests, with the one made by share() included: 1 means the change did
        // not republish.
        std::size_t publications;
    };
    // Start at 1: "sharp" republishes at level 2; "SHARP" maps to 1, which is
    // the current level, so nothing happens.
    const Case cases[] = {{"sharp", 6'000'000, 2}, {"SHARP", 4'000'000, 1}, {"smooth", 2'500'000, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        Harness h;
        h.share();
        auto& room = h.client->room(0)->inner();
        LogCapture log;
        room.push_event(data(std::string(R"({"t":"quality","level":")") + c.level + R"(","seq":1,"ts":2})"));
        ASSERT_TRUE(eventually([&] { return log.count("control: quality change requested") == 1; }));
        EXPECT_TRUE(eventually([&] { return room.publish_requests().size() == c.publications; }));
        // For "SHARP" the last request is still the first publication, whose 4,000,000 is the
        // bitrate of level 1.
        EXPECT_EQ(room.publish_requests().back().video_encoding.max_bitrate, c.bitrate);
        EXPECT_EQ(async::block_on(h.manager->quality()), quality_from_text(c.level));
    }
}

}  // namespace
}  // namespace tavrin::room
