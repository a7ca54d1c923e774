// The core's listeners over platform doubles: what each event does to the
// tray, which payloads the join, device-command and lesson-end readers take,
// and that a join request reaches the room.
#include "support/platform_doubles.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/commands/table.h"
#include "app/lesson_tasks.h"
#include "lessons/join_request.h"
#include "push/coordinator_events.h"
#include "app/setup.h"
#include "support/log_capture.h"
#include "platform/fake/fake_window_system.h"
#include "platform/fake/memory_credential_store.h"
#include "platform/fake/recording_opener.h"
#include "shell/app.h"
#include "shell/app_context.h"
#include "lib/async/block_on.h"
#include "support/eventually.h"
#include "tray/tray_icon_image.h"

namespace tavrin::app {
namespace {

using shell::json;
using test::LogCapture;
using test::eventually;

// Sends events into a fully set-up app with emit and reads the outcome from the fakes: the tray's
// stored settings, the room client's recorded connects and the log. Tray changes are checked as
// soon as emit returns, while joins, leaves and the lesson-end log line are polled with
// eventually. The two payload readers, read_join_request and read_device_command, are tested
// without the fixture as plain functions on JSON. The members app_ is built from are declared
// before it and so outlive it.
class ListenersTest : public ::testing::Test {
protected:
    void SetUp() override {
        app_ = std::make_unique<shell::App>(context_, windows_, opener_);
        auto platform = test::platform_doubles(std::make_shared<platform::fake::MemoryCredentialStore>());
        // Both fakes are picked out before platform is moved into setup_app; the unchecked casts
        // depend on platform_doubles having put these types there.
        tray_ = std::static_pointer_cast<platform::fake::FakeTray>(platform.tray);
        rooms_ = std::static_pointer_cast<livekit::FakeRoomClient>(platform.rooms);
        auto services = setup_app(*app_, std::move(platform));
        ASSERT_TRUE(services.ok()) << services.error().text();
        services_ = *services;
    }

    // gtest calls this before it destroys the fixture's members, so the app and the window system
    // still exist during the pause.
    void TearDown() override {
        // The tasks the events started reach the shell (the overlays' hide):
        // they end before it goes.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    // Returns a copy of the menu as it is now, so each check after an event has to call it again.
    platform::TrayMenu menu() const { return tray_->icon("main")->settings.menu; }
    // Needs a menu with at least one item, since front() on an empty one is undefined.
    std::string first_item() const { return menu().front().text; }

    shell::AppContext context_ = shell::build_app_context();
    platform::FakeWindowSystem windows_;
    platform::fake::RecordingOpener opener_;
    std::unique_ptr<shell::App> app_;
    std::shared_ptr<platform::fake::FakeTray> tray_;
    std::shared_ptr<livekit::FakeRoomClient> rooms_;
    std::shared_ptr<Services> services_;
};

TEST_F(ListenersTest, ConsentEventsSetTheTrayMenuAndSharingSetsItsImage) {
    EXPECT_EQ(first_item(), "Zatrzymaj udostępnianie") << "the first tray";
    // An empty name, a null payload and a name that is not a string all fall back to "Nauczyciel",
    // so the allow item still names someone.
    struct Case {
        json payload;
        std::string allow;
    } cases[] = {
        {{{"controllerName", "Pani Nowak"}}, "✓ Pozwól sterować: Pani Nowak"},
        {{{"controllerName", ""}}, "✓ Pozwól sterować: Nauczyciel"},
        {json(nullptr), "✓ Pozwól sterować: Nauczyciel"},
        {{{"controllerName", 7}}, "✓ Pozwól sterować: Nauczyciel"},
    };
    for (const auto& c : cases) {
        app_->emit("consent:request", c.payload);
        EXPECT_EQ(first_item(), c.allow) << c.payload.dump();
        EXPECT_EQ(menu()[1].text, "✗ Odmów");
        // Puts the idle menu back between rounds. The last three cases expect the same text, so
        // without this a request that changed nothing could pass on the previous round's menu.
        app_->emit("consent:denied", {{"reason", "timeout"}, {"requestId", "R"}});
        EXPECT_EQ(first_item(), "Zatrzymaj udostępnianie");
    }

    const auto active = tray::draw_tray_icon(tray::kActiveColour);
    const auto idle = tray::draw_tray_icon(tray::kIdleColour);
    app_->emit("screen:sharing", true);
    EXPECT_EQ(tray_->icon("main")->settings.image, active);
    app_->emit("consent:revoked", {{"reason", "logout"}});
    EXPECT_EQ(tray_->icon("main")->settings.image, idle) << "a revoke resets the image";
    // Sharing is switched on again so that the idle image checked below comes from the string
    // payload and is not left over from the revoke.
    app_->emit("screen:sharing", true);
    app_->emit("screen:sharing", "true");  // not the boolean: counts as stopped
    EXPECT_EQ(tray_->icon("main")->settings.image, idle);
}

TEST(JoinRequest, ReadsTheRecordAndTheIfFreePolicyExactly) {
    const json base = {{"sessionId", "L1"}, {"livekitUrl", "wss://m"}, {"livekitToken", "T"}, {"lessonName", "x"}};
    // Only the exact text "if_free" sets the flag. Other strings and null still read as a valid
    // request without it, while a number makes the whole record unreadable.
    struct Case {
        const char* name;
        std::optional<json> policy;  // none: the member is left out
        bool ok;
        bool if_free;
    } cases[] = {
        {"no policy", std::nullopt, true, false},
        {"if_free", json("if_free"), true, true},
        {"capitals", json("IF_FREE"), true, false},
        {"trailing blank", json("if_free "), true, false},
        {"null policy", json(nullptr), true, false},
        {"number policy", json(1), false, false},
    };
    for (const auto& c : cases) {
        json payload = base;
        // An engaged optional holding JSON null writes the member as null; an empty optional
        // leaves it out. The two are separate cases.
        if (c.policy) payload["joinPolicy"] = *c.policy;
        auto read = lessons::read_join_request(payload);
        // Fatal, so that the record is read below only when there is one.
        ASSERT_EQ(read.ok(), c.ok) << c.name;
        if (c.ok) { EXPECT_EQ(read->if_free, c.if_free) << c.name; }
    }
    json no_token = base;
    no_token.erase("livekitToken");
    EXPECT_FALSE(lessons::read_join_request(no_token).ok());
    EXPECT_FALSE(lessons::read_join_request(json(nullptr)).ok()) << "a session_active push that was not an object";
}

TEST(DeviceCommand, ReadsTheDisplayAsAnUnsigned32BitNumber) {
    // The unknown member "extra" stays in each payload, so the accepted cases also show that it
    // does not make the command unreadable.
    const json base = {{"sessionId", "L"}, {"commandId", "C"}, {"action", "switch_display"}, {"extra", 1}};
    // The bounds are exact: 4294967295 is the largest 32-bit value and is kept, 4294967296 is
    // refused instead of wrapping to 0, and -1 is refused instead of turning into 4294967295. Null
    // counts as no display, but the text "2" is an error.
    struct Case {
        std::optional<json> display;  // none: the member is left out
        bool ok;
        std::optional<std::uint32_t> value;
    } cases[] = {
        {std::nullopt, true, std::nullopt}, {json(nullptr), true, std::nullopt}, {json(2), true, 2u},
        {json(4294967295u), true, 4294967295u}, {json(-1), false, std::nullopt},
        {json(4294967296ull), false, std::nullopt}, {json("2"), false, std::nullopt},
    };
    for (const auto& c : cases) {
        json payload = base;
        if (c.display) payload["displayId"] = *c.display;
        auto read = push::read_device_command(payload);
        ASSERT_EQ(read.ok(), c.ok) << payload.dump();
        if (c.ok) { EXPECT_EQ(read->display_id, c.value) << payload.dump(); }
    }
    json no_action = base;
    no_action.erase("action");
    EXPECT_FALSE(push::read_device_command(no_action).ok());
}

TEST_F(ListenersTest, BadDeviceCommandsAndLessonEndsWithoutIdAreOnlyLogged) {
    LogCapture log;
    app_->emit("coordinator:device_command", {{"sessionId", "L"}, {"commandId", "C"}});
    app_->emit("coordinator:session_ended", json::object());
    // Counted at once, because a bad command is logged before emit returns; the lesson-end line
    // below may come later and is polled for.
    EXPECT_EQ(log.count("bad device_command payload"), 1u) << log.lines();
    EXPECT_TRUE(eventually([&] { return log.count("session_ended bez czytelnego payloadu — ignoruje") == 1; }))
        << log.lines();
}

TEST_F(ListenersTest, APushedLessonIsJoinedAndLeftOnlyForItsOwnId) {
    app_->emit("coordinator:session_active", {{"sessionId", "L1"},
                                              {"livekitUrl", "wss://media.example"},
                                              {"livekitToken", "ROOM-TOKEN"}});
    // Fatal, because the recorded call is indexed next.
    ASSERT_TRUE(eventually([&] { return rooms_->connect_calls().size() == 1; }));
    EXPECT_EQ(rooms_->connect_calls()[0].url, "wss://media.example");
    // A recorded connect does not yet mean that the room holds the lesson, so the session id is
    // waited for separately.
    ASSERT_TRUE(eventually([&] { return async::block_on(services_->room->session_id()) == "L1"; }));

    // This event carries the bare lesson id as a string, unlike session_ended, which wraps it in
    // an object.
    app_->emit("desktop:leave_session_requested", "L2");
    app_->emit("coordinator:session_ended", {{"sessionId", "L2"}});
    // Something that must not happen cannot be polled for: eventually would succeed on its first
    // look. The pause gives a wrong leave time to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(async::block_on(services_->room->session_id()), "L1") << "another lesson's end keeps the room";

    // The same event with the matching id does empty the room, so the id alone made the difference
    // above.
    app_->emit("coordinator:session_ended", {{"sessionId", "L1"}});
    EXPECT_TRUE(eventually([&] { return !async::block_on(services_->room->session_id()); }));
}

}  // namespace
}  // namespace tavrin::app
