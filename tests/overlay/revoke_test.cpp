// The stop button ends control with the student's reason and hands on a
// refusal's text.
#include <gtest/gtest.h>

#include "lib/async/block_on.h"
#include "overlay/revoke.h"

namespace tavrin::overlay {
namespace {

TEST(OverlayRevoke, EndsControlWithTheStopReason) {
    std::vector<std::string> reasons;
    RevokeControl record = [&](std::string reason) -> async::Task<Status> {
        reasons.push_back(reason);
        co_return Status{};
    };
    EXPECT_TRUE(async::block_on(overlay_revoke(record)).ok());
    EXPECT_EQ(reasons, std::vector<std::string>{"controllee_clicked_stop"});
}

TEST(OverlayRevoke, NothingToCallIsARefusal) {
    auto result = async::block_on(overlay_revoke(RevokeControl{}));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), "remote control is not available");
}

// Uses the other form overlay_revoke accepts, a callable instead of a consent object, because
// RecordingConsent cannot refuse.
TEST(OverlayRevoke, HandsOnTheConsentError) {
    std::vector<std::string> reasons;
    RevokeControl refuse = [&](std::string reason) -> async::Task<Status> {
        // Recorded before the refusal, so the test can show that the same reason was passed on
        // even though the call failed.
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
