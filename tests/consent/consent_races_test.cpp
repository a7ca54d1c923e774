// Operations that overlap a platform call, with the fake platform holding
// its answer until the test releases it.
#include "consent/commands.h"
#include "consent_fixture.h"

namespace tavrin::consent::testing {
namespace {

using Strings = std::vector<std::string>;

std::size_t count_of(const Strings& all, const std::string& x) { return std::count(all.begin(), all.end(), x); }

TEST_F(ConsentPlatformTest, RequestClosedByTheServerDuringTheGrantRevokesTheNewSession) {
    reach_requested();
    hold(grant_path());
    auto grant = start(consent->on_grant("r1"));
    ASSERT_TRUE(test::eventually([&] { return held() == 1; }));
    EXPECT_EQ(state_name_now(), "granting");
    EXPECT_FALSE(async::block_on(consent->is_active_for("L1")));
    EXPECT_FALSE(async::block_on(consent->pending_request()).has_value());

    async::block_on(consent->on_server_control_revoke(
        shell::json{{"reason", "withdrawn"}, {"requestId", "r1"}, {"sessionId", "L1"}}));
    EXPECT_EQ(state_name_now(), "idle");
    EXPECT_EQ(windows.ops(), Strings{"close consent"});
    release(grant_path());
    auto result = finish(grant);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().readable(), "request not found or already resolved: request_id=r1 przestal byc aktualny");
    EXPECT_EQ(posts(), (Strings{grant_path(), revoke_path("cs-r1")}));
    // Only the server's close is announced: the state was not Granting again.
    EXPECT_EQ(events.all(), (std::vector<Emitted>{{"consent:revoked", revoked_payload("withdrawn")}}));
    EXPECT_EQ(state_name_now(), "idle");
}

TEST_F(ConsentPlatformTest, GrantStaleIsAnnouncedOnlyWhenTheRequestIsBeingGrantedAgain) {
    reach_requested();
    hold(grant_path());
    auto first = start(consent->on_grant("r1"));
    ASSERT_TRUE(test::eventually([&] { return held() == 1; }));
    async::block_on(consent->on_server_control_revoke(shell::json{{"reason", "withdrawn"}, {"requestId", "r1"}}));
    // The first grant learns its session is stale; its revoke call waits.
    hold(revoke_path("cs-r1"));
    release(grant_path());
    ASSERT_TRUE(test::eventually([&] { return held() == 1; }));
    // Meanwhile the teacher asks again with the same id and the student allows again.
    async::block_on(consent->on_control_request(control_request("r1", "L1", 600)));
    hold(grant_path());
    auto second = start(consent->on_grant("r1"));
    ASSERT_TRUE(test::eventually([&] { return held() == 2; }));
    events.clear();

    release(revoke_path("cs-r1"));
    EXPECT_FALSE(finish(first));
    EXPECT_EQ(events.all(), (std::vector<Emitted>{{"consent:revoked", revoked_payload("grant_stale")}}));
    EXPECT_EQ(state_name_now(), "idle");
    release(grant_path());
    EXPECT_FALSE(finish(second));  // stale in its turn; nothing left to release
    EXPECT_EQ(events.all().size(), 1u);
    EXPECT_EQ(count_of(posts(), revoke_path("cs-r1")), 2u);
}

TEST_F(ConsentPlatformTest, ServerRevokingTheNewSessionDuringTheGrantEndsItWithoutARevokeCall) {
    reach_requested();
    hold(grant_path());
    auto grant = start(consent->on_grant("r1"));
    ASSERT_TRUE(test::eventually([&] { return held() == 1; }));
    LogCapture log;
    async::block_on(consent->on_server_control_revoke(
        shell::json{{"reason", "teacher_stopped"}, {"controlSessionId", "cs-r1"}}));
    EXPECT_EQ(state_name_now(), "granting");
    EXPECT_EQ(consent->ignored_control_sessions().snapshot(), Strings{"cs-r1"});
    EXPECT_NE(log.line("control_revoke z serwera zignorowany")
                  .find(R"(reason="teacher_stopped" request_id=None control_session_id=Some("cs-r1") why=)"),
              std::string::npos)
        << log.lines();

    release(grant_path());
    auto result = finish(grant);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().readable(),
              "request not found or already resolved: control_session_id=cs-r1 zakonczona przez serwer");
    EXPECT_EQ(state_name_now(), "idle");
    EXPECT_EQ(events.all(), (std::vector<Emitted>{{"consent:revoked", revoked_payload("revoked_during_grant")}}));
    EXPECT_EQ(windows.ops(), Strings{"close consent"});
    EXPECT_EQ(posts(), Strings{grant_path()});
    EXPECT_EQ(consent->ignored_control_sessions().snapshot(), Strings{});
}

TEST_F(ConsentPlatformTest, RevokeDuringTheGrantLeavesNoControlAndRevokesTheNewSession) {
    reach_requested();
    hold(grant_path());
    auto grant = start(consent->on_grant("r1"));
    ASSERT_TRUE(test::eventually([&] { return held() == 1; }));
    // A second grant of the same request meanwhile is refused at once.
    EXPECT_EQ(async::block_on(consent->on_grant("r1")).error().kind(), ConsentError::Kind::NotFound);
    async::block_on(consent->revoke_control("logout"));
    EXPECT_EQ(events.all(), (std::vector<Emitted>{{"consent:revoked", revoked_payload("logout")}}));
    EXPECT_EQ(posts(), Strings{grant_path()});  // nothing was active: no revoke call yet
    EXPECT_EQ(windows.ops(), Strings{"close consent"}) << "the request being granted is gone";

    release(grant_path());
    EXPECT_FALSE(finish(grant));
    EXPECT_EQ(state_name_now(), "idle");
    EXPECT_EQ(posts(), (Strings{grant_path(), revoke_path("cs-r1")}));
    EXPECT_EQ(events.all().size(), 1u);
}

// A denial leaves the request in place until its platform call returns, so the timer and the page
// can both post. Whichever finds the request still there afterwards closes the window and
// announces.
TEST_F(ConsentPlatformTest, TwoDenialsRacingAnnounceOnce) {
    hold(deny_path());
    async::block_on(consent->on_control_request(control_request("r1", "L1", 0)));  // the timer denies at once
    ASSERT_TRUE(test::eventually([&] { return held() == 1; }));
    auto page = start(deny_control(consent, "r1"));  // the page's countdown closed the window
    ASSERT_TRUE(test::eventually([&] { return held() == 2; }));
    release(deny_path());
    finish(page);
    // The test can finish the page's denial but holds no handle on the timer's, so the end state
    // is polled for.
    ASSERT_TRUE(test::eventually([&] { return state_name_now() == "idle"; }));
    ASSERT_TRUE(test::eventually([&] { return count_of(events.names(), "consent:denied") == 1; }));
    EXPECT_EQ(count_of(posts(), deny_path()), 2u);
    const auto denied = events.all().back().payload;
    EXPECT_EQ(denied["requestId"], "r1");
    // Either denial may come first, so both reasons are accepted.
    EXPECT_TRUE(denied["reason"] == "timeout" || denied["reason"] == "controllee_denied") << denied;
    EXPECT_EQ(count_of(windows.ops(), "close consent"), 1u);

    // The page's unload afterwards finds nothing pending.
    async::block_on(deny_control(consent, "r1"));
    EXPECT_EQ(count_of(posts(), deny_path()), 2u);
    EXPECT_EQ(count_of(events.names(), "consent:denied"), 1u);
}

TEST_F(ConsentPlatformTest, GrantDuringTheDenyCallWins) {
    reach_requested();
    hold(deny_path());
    auto deny = start(deny_control(consent, "r1"));
    ASSERT_TRUE(test::eventually([&] { return held() == 1; }));
    // The grant path is not held, so this grant completes while the denial is still waiting.
    ASSERT_TRUE(async::block_on(consent->on_grant("r1")));
    release(deny_path());
    finish(deny);
    EXPECT_EQ(state_name_now(), "active");
    // The denial checks the state again after its call, finds control active and announces
    // nothing.
    EXPECT_EQ(events.names(), Strings{"consent:granted"});
}

}  // namespace
}  // namespace tavrin::consent::testing
