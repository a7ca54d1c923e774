// The room's input gate against a hostile room, end to end: while the teacher
// controls, data messages from a sender the room never announced (before or
// without a participant update) and from no sender at all neither move the
// student's pointer nor press anything; each is refused as not coming from
// the controller, logged, and counted in the teacher's diagnostics.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/eventually.h"
#include "lesson_e2e/lesson_session.h"
#include "lesson_e2e/lesson_test.h"

namespace tavrin::test {
namespace {

using json = nlohmann::json;

json move(double x, double y, int seq) { return {{"t", "mousemove"}, {"x", x}, {"y", y}, {"seq", seq}, {"ts", seq}}; }

class InputGate : public LessonTest {
protected:
    std::pair<int, int> pixel(double fx, double fy) const {
        return {static_cast<int>(fx * s_->desktop->width()), static_cast<int>(fy * s_->desktop->height())};
    }
    bool pointer_at(std::pair<int, int> want) {
        const auto [x, y] = s_->probe.pointer();
        return std::abs(x - want.first) <= 2 && std::abs(y - want.second) <= 2;
    }
    // The input counters of the newest diagnostics report; null before one.
    json last_report_input() {
        json input;
        for (const auto& f : s_->push_frames_sent()) {
            const json frame = json::parse(f, nullptr, false);
            if (frame.is_object() && frame.value("type", "") == "diag_report") input = frame["payload"]["report"]["input"];
        }
        return input;
    }
};

TEST_F(InputGate, RefusesInputFromSendersTheRoomCannotName) {
    ASSERT_EQ(s_->grant_control("R-5"), "");
    const auto start = pixel(0.25, 0.25);
    s_->teacher_sends(move(0.25, 0.25, 1));
    ASSERT_TRUE(eventually([&] { return pointer_at(start); })) << "the teacher's input does not pass\n"
                                                                  << s_->app_log();

    struct Hostile {
        const char* from;
        double x, y;  // where its pointer message would put the pointer
    };
    // "ghost-early" is announced only after its first messages, "ghost-never"
    // never; an empty sender is what a packet naming nobody arrives as.
    const Hostile hostile[] = {{"ghost-early", 0.75, 0.75}, {"ghost-never", 0.8, 0.2}, {"", 0.2, 0.8}};
    int seq = 10;
    auto hostile_input = [&](const Hostile& h) {
        s_->sends_as(h.from, move(h.x, h.y, ++seq));
        s_->sends_as(h.from, {{"t", "mousedown"}, {"x", h.x}, {"y", h.y}, {"button", 0}, {"seq", ++seq}, {"ts", seq}});
        s_->sends_as(h.from, {{"t", "keydown"}, {"code", "KeyZ"}, {"key", "z"}, {"seq", ++seq}, {"ts", seq}});
    };
    // Messages are taken in the order sent: once the teacher's next move has
    // arrived, every hostile one before it has been dealt with.
    auto teacher_moves_to = [&](double x, double y) {
        s_->teacher_sends(move(x, y, ++seq));
        return eventually([&] { return pointer_at(pixel(x, y)); });
    };
    for (const auto& h : hostile) hostile_input(h);
    ASSERT_TRUE(teacher_moves_to(0.5, 0.5)) << s_->app_log();
    // Named from now on, and still not the controller.
    ASSERT_TRUE(s_->announce("ghost-early"));
    hostile_input(hostile[0]);
    ASSERT_TRUE(teacher_moves_to(0.4, 0.6)) << s_->app_log();
    constexpr int kRefused = 12;

    const auto seen = s_->desktop->seen();
    for (const auto& h : hostile) {
        const auto spot = pixel(h.x, h.y);
        const auto went_there = std::count_if(seen.motions.begin(), seen.motions.end(), [&](const auto& m) {
            return std::abs(m.first - spot.first) <= 2 && std::abs(m.second - spot.second) <= 2;
        });
        EXPECT_EQ(went_there, 0) << "the pointer went where \"" << h.from << "\" sent it";
    }
    EXPECT_TRUE(seen.presses.empty()) << "a hostile button press passed";
    EXPECT_EQ(seen.text.find('z'), std::string::npos) << "a hostile key passed";
    const auto held = held_input();
    EXPECT_TRUE(held.keycodes.empty() && held.buttons == 0) << "something is held";
    const std::string log = s_->app_log();
    EXPECT_NE(log.find(R"(DataReceived from non-controller — ignoring expected="teacher" got="")"), std::string::npos)
        << log;

    ASSERT_TRUE(s_->push("device_command", {{"lessonId", kLesson}, {"commandId", "D-5"}, {"action", "diag_start"}}));
    json input;
    ASSERT_TRUE(eventually([&] { return !(input = last_report_input()).is_null(); }, std::chrono::seconds(20)))
        << s_->app_log();
    EXPECT_EQ(input["rejected"], kRefused) << input.dump();
    EXPECT_EQ(input["lastRejectReason"], "not_controller") << input.dump();
}

}  // namespace
}  // namespace tavrin::test
