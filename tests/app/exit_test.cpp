// Quitting from the tray: control ends and the room is left within a bound,
// then the held keys are released, also when the platform's revoke and the
// room's close never answer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>

#include "app/tray_actions.h"
#include "lib/async/block_on.h"
#include "room/doubles.h"
#include "support/eventually.h"
#include "support/log_capture.h"

namespace tavrin::app {
namespace {

using test::eventually;
using test::LogCapture;

// A consent keeper whose revoke waits (as a platform that does not answer
// would keep it) until released.
class HeldRevokeConsent final : public consent::ControlConsent {
public:
    async::Task<consent::ConsentState> current_state() override { co_return consent::Idle{}; }
    async::Task<bool> is_active_for(std::string) override { co_return false; }
    async::Task<void> revoke_control(std::string reason) override {
        {
            std::lock_guard lock(mu_);
            reason_ = std::move(reason);
        }
        ++revokes_;
        while (held_) co_await async::sleep_for(std::chrono::milliseconds(5));
        ++revoked_;
    }
    async::Task<bool> revoke_control_session(std::string, std::string) override { co_return false; }
    void emit_screen_sharing(bool) override {}

    void hold(bool held) { held_ = held; }
    int revokes() const { return revokes_.load(); }
    int revoked() const { return revoked_.load(); }
    std::string reason() const {
        std::lock_guard lock(mu_);
        return reason_;
    }

private:
    std::atomic<bool> held_{false};
    std::atomic<int> revokes_{0}, revoked_{0};
    mutable std::mutex mu_;
    std::string reason_;
};

constexpr const char* kGaveUp = "zamykanie: koniec sterowania i wyjście z pokoju nie zdążyły — kończę mimo to";

TEST(ExitCleanup, APlatformAndARoomThatNeverAnswerAreAbandonedAtTheLimitAndTheKeysStillGo) {
    room::testing::Harness h;
    h.share();
    auto consent = std::make_shared<HeldRevokeConsent>();
    consent->hold(true);
    h.client->room(0)->hold_close(true);
    LogCapture log;

    const auto limit = std::chrono::milliseconds(300);
    const auto started = std::chrono::steady_clock::now();
    auto ended = std::async(std::launch::async,
                            [&] { async::block_on(end_control_for_exit(consent, h.manager, h.input_handle, limit)); });
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the clean-up did not end";
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, limit);
    EXPECT_EQ(log.count(kGaveUp), 1u);
    EXPECT_EQ(consent->revokes(), 1) << "the revoke was asked";
    EXPECT_EQ(consent->revoked(), 0) << "and never answered";
    EXPECT_GE(h.input->end_sessions(), 1) << "held keys are released all the same";

    // What was abandoned finishes once the platform and the room answer.
    consent->hold(false);
    h.client->room(0)->hold_close(false);
    EXPECT_TRUE(eventually([&] { return consent->revoked() == 1 && h.client->room(0)->inner().closed(); }));
}

TEST(ExitCleanup, EndsAsSoonAsControlHasEndedAndTheRoomIsLeft) {
    room::testing::Harness h;
    h.share();
    auto consent = std::make_shared<HeldRevokeConsent>();
    LogCapture log;
    // A limit no test would wait for: the clean-up ends with its two steps.
    async::block_on(end_control_for_exit(consent, h.manager, h.input_handle, std::chrono::hours(1)));
    EXPECT_EQ(consent->revoked(), 1);
    EXPECT_EQ(consent->reason(), "controllee_stopped");
    EXPECT_TRUE(h.client->room(0)->inner().closed());
    EXPECT_FALSE(h.sharing());
    EXPECT_GE(h.input->end_sessions(), 1);
    EXPECT_EQ(log.count(kGaveUp), 0u);
}

}  // namespace
}  // namespace tavrin::app
