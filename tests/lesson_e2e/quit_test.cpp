// "Zakończ" from the tray while the teacher controls, with a platform that
// never answers the revoke and a media server that answers nothing: the
// program is gone within 4 s and leaves no key or button held.
#include <chrono>
#include <iostream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lesson_e2e/lesson_test.h"
#include "support/eventually.h"
#include "support/fake_platform.h"

namespace tavrin::test {
namespace {

using json = nlohmann::json;

// The media server goes on again whatever the test's outcome, so that the
// fixture can end it.
struct Frozen {
    explicit Frozen(testing::PeerServer& server) : server(server) { server.freeze(true); }
    ~Frozen() { server.freeze(false); }
    testing::PeerServer& server;
};

class Quit : public LessonTest {};

TEST_F(Quit, EndsWithinItsBoundWhenThePlatformAndTheRoomNeverAnswer) {
    ASSERT_EQ(s_->grant_control("R-3"), "");
    s_->teacher_sends({{"t", "mousemove"}, {"x", 0.9}, {"y", 0.9}, {"seq", 1}, {"ts", 1}});
    s_->teacher_sends({{"t", "mousedown"}, {"x", 0.9}, {"y", 0.9}, {"button", 0}, {"seq", 2}, {"ts", 2}});
    s_->teacher_sends({{"t", "keydown"}, {"code", "ShiftLeft"}, {"key", "Shift"}, {"seq", 3}, {"ts", 3}});
    ASSERT_TRUE(eventually([&] {
        const auto held = held_input();
        return !held.keycodes.empty() && held.buttons != 0;
    })) << "the teacher's key and button are not held\n" << s_->app_log();

    const std::string revoke = "/api/v1/lessons/" + kLesson + "/control-sessions/CS-R-3/revoke";
    ASSERT_NE(admin_call(*s_->platform, "POST", "/__admin/hold", json{{"method", "POST"}, {"path", revoke}}.dump()),
              "");
    Frozen frozen(*s_->media);

    ASSERT_EQ(s_->click_tray("Zakończ"), "");
    const auto clicked = std::chrono::steady_clock::now();
    const bool ended = eventually([&] { return !s_->app->alive(); }, std::chrono::seconds(10));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - clicked);
    ASSERT_TRUE(ended) << "the program did not end\n" << s_->app_log();
    EXPECT_LT(took, std::chrono::milliseconds(4000)) << "the program ended " << took.count() << " ms after the click";
    std::cout << "[ figures ] gone " << took.count() << " ms after \"Zakończ\"\n";

    EXPECT_TRUE(eventually([&] { return s_->platform_saw("POST", "/control-sessions/CS-R-3/revoke"); }))
        << "the revoke was never asked";
    const auto held = held_input();
    EXPECT_TRUE(held.keycodes.empty()) << held.keycodes.size() << " keys still held";
    EXPECT_EQ(held.buttons, 0u) << "a pointer button is still held";
    const std::string log = s_->app_log();
    EXPECT_NE(log.find("zamykanie: koniec sterowania i wyjście z pokoju nie zdążyły — kończę mimo to"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find(s_->token), std::string::npos) << "room token in the log";
}

}  // namespace
}  // namespace tavrin::test
