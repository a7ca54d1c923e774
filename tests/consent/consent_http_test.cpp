// What the platform calls send and how their failures read.
#include "consent/commands.h"
#include "consent_fixture.h"

namespace tavrin::consent::testing {
namespace {

using Strings = std::vector<std::string>;

// The ids hold a space, a slash and a question mark, which would break the path if sent raw.
TEST_F(ConsentPlatformTest, CallsCarryTheClientHeadersAndTheDeviceAndEncodeIds) {
    async::block_on(consent->on_control_request(control_request("r 1/2", "L?1", 600)));
    ASSERT_TRUE(async::block_on(consent->on_grant("r 1/2")));
    async::block_on(consent->revoke_control("controllee_stopped"));
    auto seen = requests();
    // Two requests, because taking in a control request sends nothing: the grant is first, the
    // revoke second.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0]["path"], "/api/v1/lessons/L%3F1/control-requests/r%201%2F2/grant");
    // The platform's id of the new session goes back encoded as well.
    EXPECT_EQ(seen[1]["path"], "/api/v1/lessons/L%3F1/control-sessions/cs-r%25201%252F2/revoke");
    for (const auto& r : seen) {
        EXPECT_EQ(r["method"], "POST");
        EXPECT_EQ(r["body"], "");
        EXPECT_EQ(r["headers"]["authorization"], std::string("Bearer ") + kToken);
        EXPECT_EQ(r["headers"]["x-client"], "desktop/0.2.0");
        EXPECT_EQ(r["headers"]["x-tavrin-tenant"], "szkola");
        EXPECT_EQ(r["headers"]["x-tavrin-device-id"], kDevice);
    }
}

// A refused grant doesn't leave the request pending for another try: the state falls back to idle,
// the consent window closes and a revoked event gives "grant_failed". That is the only event seen,
// since reach_requested cleared the earlier ones.
TEST_F(ConsentPlatformTest, RefusedGrantReleasesTheRequestWithTheStatusAndBody) {
    reach_requested();
    script(grant_path(), 409, "already controlled");
    LogCapture log;
    auto refused = async::block_on(grant_control(consent, "r1"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "backend POST failed: status 409 Conflict: already controlled");
    EXPECT_EQ(state_name_now(), "idle");
    EXPECT_EQ(events.all(), (std::vector<Emitted>{{"consent:revoked", revoked_payload("grant_failed")}}));
    EXPECT_EQ(windows.ops(), Strings{"close consent"});
    const std::string line = log.line("grant POST rejected by backend");
    EXPECT_NE(line.find(R"(status="409 Conflict" body="already controlled" url=")" + peer->url() + grant_path()),
              std::string::npos)
        << log.lines();
    // The log line carries the URL and the reply body, but the bearer token must stay out of the
    // whole log.
    EXPECT_EQ(log.lines().find(kToken), std::string::npos);
}

// Status 200 alone is not enough: without "controlSessionId" there is nothing to revoke later, so
// the grant ends as a refused one does, with the Backend kind.
TEST_F(ConsentPlatformTest, GrantAnswersWithoutAControlSessionFail) {
    reach_requested();
    script(grant_path(), 200, R"({"startedAt":"2026-01-01T00:00:00Z"})");
    LogCapture log;
    auto refused = async::block_on(consent->on_grant("r1"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ConsentError::Kind::Backend);
    EXPECT_EQ(log.count("grant response parse failed"), 1u);
    EXPECT_EQ(events.all(), (std::vector<Emitted>{{"consent:revoked", revoked_payload("grant_failed")}}));

    // One without "startedAt" is accepted.
    async::block_on(consent->on_control_request(control_request("r1", "L1", 600)));
    // The failed grant left the manager idle, which is why the same request id can be taken in and
    // granted here.
    script(grant_path(), 200, R"({"controlSessionId":"cs-7"})");
    ASSERT_TRUE(async::block_on(consent->on_grant("r1")));
    EXPECT_TRUE(async::block_on(consent->is_active_for("L1")));
}

// Covers two ways to lack credentials: no context attached at all, then a device with a token
// service that fails. Grant and deny differ in the outcome: the grant returns an error and drops
// the request, while the deny logs the failure and still finishes.
TEST_F(ConsentPlatformTest, WithoutDeviceOrTokenNothingIsSent) {
    consent = make_manager(/*linked=*/false);
    async::block_on(consent->on_control_request(control_request("r1", "L1", 600)));
    auto refused = async::block_on(grant_control(consent, "r1"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "backend POST failed: brak tokenu lub identyfikatora urzadzenia — nie moge potwierdzic zgody w backendzie");
    EXPECT_EQ(state_name_now(), "idle");
    // Nothing was cleared in this test, so the request's own event comes before the revocation.
    EXPECT_EQ(events.names(), (Strings{"consent:request", "consent:revoked"}));

    // A token service that fails: the deny is still carried out locally.
    async::block_on(consent->attach_context(std::make_shared<FakeTokens>(std::nullopt), kDevice));
    async::block_on(consent->on_control_request(control_request("r2", "L1", 600)));
    LogCapture log;
    async::block_on(consent->deny_request("r2", "controllee_denied"));
    EXPECT_EQ(log.count(R"(consent: get_access_token failed error="refresh rejected")"), 1u) << log.lines();
    EXPECT_EQ(log.count(R"(POST deny failed — continuing local state reset error="brak tokenu lub identyfikatora urzadzenia")"), 1u)
        << log.lines();
    EXPECT_EQ(events.all().back(), (Emitted{"consent:denied", denied_payload("controllee_denied", "r2")}));
    // Checked last, so it covers both the grant and the deny.
    EXPECT_EQ(posts(), Strings{});
}

// The scripted 500 goes in after reach_active, whose own grant has to succeed. The event keeps the
// caller's reason, unlike a failed grant, which reports "grant_failed"; the HTTP failure shows up
// only in the log.
TEST_F(ConsentPlatformTest, FailedRevokeCallStillEndsControl) {
    reach_active();
    script(revoke_path(), 500, "boom");
    LogCapture log;
    async::block_on(consent->revoke_control("controller_revoked"));
    EXPECT_EQ(state_name_now(), "idle");
    EXPECT_EQ(events.all(), (std::vector<Emitted>{{"consent:revoked", revoked_payload("controller_revoked")}}));
    EXPECT_EQ(log.count(R"(POST revoke failed — local state already reset error="status 500 Internal Server Error")"), 1u)
        << log.lines();
    EXPECT_EQ(log.count(R"(control session revoked reason="controller_revoked")"), 1u);
}

// No request or session is needed for this: the event carries a bare boolean and goes out from
// idle.
TEST_F(ConsentPlatformTest, ScreenSharingIsAnnounced) {
    consent->emit_screen_sharing(true);
    consent->emit_screen_sharing(false);
    EXPECT_EQ(events.all(), (std::vector<Emitted>{{"screen:sharing", true}, {"screen:sharing", false}}));
}

}  // namespace
}  // namespace tavrin::consent::testing
