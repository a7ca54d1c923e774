// Revokes pushed by the platform, applied to a keeper brought into each state.
#include "consent_fixture.h"

namespace tavrin::consent::testing {
namespace {

using Strings = std::vector<std::string>;

// The state each row's keeper is brought to before the payload arrives.
enum class Start { Idle, Requested, Active };

TEST_F(ConsentPlatformTest, ServerRevokesFollowTheDecisionList) {
    struct Case {
        const char* name;
        Start start;
        const char* payload;
        const char* state_after;
        Strings posts;
        std::vector<Emitted> events;
        Strings window_ops;
        Strings queued;
    } cases[] = {
        {"a: the active session ends, revoked at the platform", Start::Active,
         R"({"reason":"teacher_stopped","controlSessionId":"cs-r1","sessionId":"L1"})", "idle",
         {revoke_path("cs-r1")}, {{"consent:revoked", revoked_payload("teacher_stopped")}}, {}, {}},
        {"a: no object while active ends it as unknown", Start::Active, R"("not json")", "idle", {revoke_path("cs-r1")},
         {{"consent:revoked", revoked_payload("unknown")}}, {}, {}},
        {"b: an old backend's expiry while active is ignored", Start::Active, R"({"reason":"request_expired"})",
         "active", {}, {}, {}, {}},
        {"b: expiry while requested resets it with its window", Start::Requested, R"({"reason":"request_expired"})",
         "idle", {}, {{"consent:revoked", revoked_payload("request_expired")}}, {"close consent"}, {}},
        {"c: the pending request closes with its window", Start::Requested,
         R"({"reason":"withdrawn","requestId":"r1"})", "idle", {},
         {{"consent:revoked", revoked_payload("withdrawn")}}, {"close consent"}, {}},
        {"d: another session while active is remembered", Start::Active,
         R"({"reason":"teacher_stopped","controlSessionId":"cs-old"})", "active", {}, {}, {}, {"cs-old"}},
        {"d: a request id while active", Start::Active, R"({"reason":"withdrawn","requestId":"r1"})", "active", {},
         {}, {}, {}},
        {"d: both ids of nothing while idle", Start::Idle,
         R"({"reason":"withdrawn","requestId":"r9","controlSessionId":"cs-9"})", "idle", {}, {}, {}, {"cs-9"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        consent->timer_cancel().notify_all();
        consent = make_manager();
        windows.user_closes("consent");
        forget_records();
        if (c.start == Start::Requested) reach_requested();
        if (c.start == Start::Active) reach_active();
        async::block_on(consent->on_server_control_revoke(shell::json::parse(c.payload)));
        EXPECT_EQ(state_name_now(), c.state_after);
        EXPECT_EQ(posts(), c.posts);
        EXPECT_EQ(events.all(), c.events);
        EXPECT_EQ(windows.ops(), c.window_ops);
        EXPECT_EQ(consent->ignored_control_sessions().snapshot(), c.queued);
    }
}

TEST_F(ConsentPlatformTest, IgnoredRevokesKeepTheLastEight) {
    LogCapture log;
    for (int i = 1; i <= 9; ++i) {
        async::block_on(consent->on_server_control_revoke(
            {{"reason", "x"}, {"controlSessionId", "cs-" + std::to_string(i)}}));
    }
    EXPECT_EQ(consent->ignored_control_sessions().snapshot(),
              (Strings{"cs-2", "cs-3", "cs-4", "cs-5", "cs-6", "cs-7", "cs-8", "cs-9"}));
    EXPECT_EQ(log.count(R"(why="revoke dotyczy innej prośby albo innej sesji kontroli")"), 9u);
}

TEST_F(ConsentPlatformTest, ClosedRequestIsLogged) {
    reach_requested();
    LogCapture log;
    async::block_on(consent->on_server_control_revoke(shell::json{{"reason", "withdrawn"}, {"requestId", "r1"}}));
    EXPECT_NE(log.line("prośba zamknięta przez serwer").find(R"(reason="withdrawn" request_id="r1")"),
              std::string::npos)
        << log.lines();
}

}  // namespace
}  // namespace tavrin::consent::testing
