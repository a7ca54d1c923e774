// The stop button ends control with the student's reason and hands on a
// refusal's text.
#include <gtest/gtest.h>

#include "lib/async/block_on.h"
#include "overlay/revoke.h"

namespace tavrin::overlay {
namespace {

class RecordingConsent : public consent::ControlConsent {
public:
    async::Task<consent::ConsentState> current_state() override { co_return consent::Idle{}; }
    async::Task<bool> is_active_for(std::string) override { co_return false; }
    async::Task<void> revoke_control(std::string reason) override {
        reasons.push_back(std::move(reason));
        co_return;
    }
    async::Task<bool> revoke_control_session(std::string, std::string) override { co_return false; }
    void emit_screen_sharing(bool) override {}
    std::vector<std::string> reasons;
};

TEST(OverlayRevoke, EndsControlWithTheStopReason) {
    RecordingConsent consent;
    EXPECT_TRUE(async::block_on(overlay_revoke(consent)).ok());
    EXPECT_EQ(consent.reasons, std::vector<std::string>{"controllee_clicked_stop"});
}

TEST(OverlayRevoke, HandsOnTheConsentError) {
    std::vector<std::string> reasons;
    RevokeControl refuse = [&](std::string reason) -> async::Task<Status> {
        reasons.push_back(reason);
        co_return Error("control session not found");
    };
    auto result = async::block_on(overlay_revoke(refuse));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), "control session not found");
    EXPECT_EQ(reasons, std::vector<std::string>{"controllee_clicked_stop"});
}

}  // namespace
}  // namespace tavrin::overlay
