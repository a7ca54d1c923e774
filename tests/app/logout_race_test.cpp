// Logout against a lesson push that arrives while it runs: the student ends
// up in no room, whatever the push asked.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "app/setup.h"
#include "lib/async/block_on.h"
#include "platform/fake/fake_window_system.h"
#include "platform/fake/memory_credential_store.h"
#include "platform/fake/recording_opener.h"
#include "room/doubles.h"
#include "shell/app.h"
#include "shell/app_context.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/platform_doubles.h"

namespace tavrin::app {
namespace {

using shell::json;
using test::eventually;
using test::LogCapture;

// Takes one logout past three pushes: L1 is joined beforehand, L2 arrives while the logout is
// stuck in its leave, and L3 comes after it has ended. The logout runs on a thread of its own
// because block_on would otherwise hold the test thread, which still has to send L2 and open the
// gate. Refusals are counted by their log line.
json session_active(const std::string& lesson) {
    return {{"sessionId", lesson}, {"livekitUrl", "wss://media.example"}, {"livekitToken", "room-token"}};
}

TEST(LogoutRace, APushDuringTheLogoutJoinsNoRoom) {
    shell::AppContext context = shell::build_app_context();
    platform::FakeWindowSystem windows;
    platform::fake::RecordingOpener opener;
    shell::App app(context, windows, opener);
    auto platform = test::platform_doubles(std::make_shared<platform::fake::MemoryCredentialStore>());
    auto rooms = std::make_shared<room::testing::GatedRoomClient>();
    // Replaced before setup_app takes the platform, so the app connects through the gated client
    // while the test keeps a handle to it.
    platform.rooms = rooms;
    auto built = setup_app(app, std::move(platform));
    ASSERT_TRUE(built.ok()) << built.error().text();
    auto services = *built;
    auto joined = [&] { return async::block_on(services->room->session_id()); };

    app.emit("coordinator:session_active", session_active("L1"));
    ASSERT_TRUE(eventually([&] { return joined() == "L1"; }));

    // The room does not answer its close: the logout stays in its leave.
    rooms->room(0)->hold_close(true);
    auto logout = std::async(std::launch::async, [&] { async::block_on(services->end_signed_in_session()); });
    ASSERT_TRUE(eventually([&] { return !joined(); })) << "the logout's leave has taken the room";
    // Opened after L1 was joined and shared by both later pushes, hence a count of 1 after L2 and
    // 2 after L3.
    LogCapture log;
    app.emit("coordinator:session_active", session_active("L2"));
    ASSERT_TRUE(eventually([&] { return log.count("join: sesja ucznia zakończona (wylogowanie) — nie dołączam") == 1; }))
        << log.lines();
    // The logout cannot finish while the close is held, so the gate opens before the wait.
    rooms->room(0)->hold_close(false);
    ASSERT_EQ(logout.wait_for(std::chrono::seconds(20)), std::future_status::ready);

    app.emit("coordinator:session_active", session_active("L3"));  // after the logout
    ASSERT_TRUE(eventually([&] { return log.count("join: sesja ucznia zakończona (wylogowanie) — nie dołączam") == 2; }));
    // The single connect is L1's: neither refused push got as far as the room client.
    EXPECT_EQ(rooms->connects(), 1u);
    EXPECT_EQ(joined(), std::nullopt);
    EXPECT_EQ(async::block_on(services->room->connection_state()), "none");
}

}  // namespace
}  // namespace tavrin::app
