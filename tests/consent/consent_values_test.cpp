// The consent keeper's values without I/O: error texts, state dumps, wire
// JSON, the decision on pushed revokes, the remembered control sessions, the
// timers' notifier and the platform URLs.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "consent/backend.h"
#include "consent/cancel_broadcast.h"
#include "consent/consent_error.h"
#include "consent/ignored_sessions.h"
#include "consent/payloads.h"
#include "consent/server_revoke.h"
#include "lib/async/block_on.h"
#include "lib/json/writer.h"

namespace tavrin::consent {
namespace {

using namespace std::chrono_literals;

// Each kind puts its own prefix before the detail. Only the invalid state quotes it, escaping
// inner quotes and line breaks so that a state dump stays on one line.
TEST(ConsentError, ReadableForms) {
    struct Case {
        ConsentError error;
        std::string readable;
    } cases[] = {
        {ConsentError::invalid_state("Requested { request_id: \"r1\" }\n"),
         R"(unexpected state: "Requested { request_id: \"r1\" }\n")"},
        {ConsentError::not_found("request_id=r2 state=Idle"),
         "request not found or already resolved: request_id=r2 state=Idle"},
        {ConsentError::backend("status 409 Conflict: taken"), "backend POST failed: status 409 Conflict: taken"},
        {ConsentError::emit("closed"), "emit failed: closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.readable);
        EXPECT_EQ(c.error.readable(), c.readable);
        // Turning the error into a plain status must keep the same text, since callers outside the
        // keeper see only that.
        EXPECT_EQ(ConsentStatus(c.error).to_status().error().text(), c.readable);
    }
}

TEST(ConsentStateDump, NamesTheVariantAndQuotesItsTexts) {
    EXPECT_EQ(describe(Idle{}), "Idle");
    // Texts are quoted and escaped, so a quote inside an id cannot be taken for its end; numbers
    // stand bare.
    EXPECT_EQ(describe(Requested{"r\"1", "u1", "Pani Ala", "L1", 42}),
              R"(Requested { request_id: "r\"1", controller_user_id: "u1", controller_name: "Pani Ala", )"
              R"(session_id: "L1", expires_at_ms: 42 })");
    EXPECT_EQ(describe(Active{"cs1", "r1", "u1", "L1"}),
              R"(Active { control_session_id: "cs1", request_id: "r1", controller_user_id: "u1", session_id: "L1" })");
    EXPECT_EQ(state_name(Granting{}), "granting");
    // States that belong to a lesson session give its id. Idle has none and gives an empty
    // optional, not an empty string.
    EXPECT_EQ(consent_session_id(Requested{"r1", "u1", "n", "L7", 0}), "L7");
    EXPECT_EQ(consent_session_id(Idle{}), std::nullopt);
}

// Comparing the written text, not the parsed values, is what pins the member order.
TEST(ConsentPayloads, EventsAndSnapshotKeepTheirMemberOrder) {
    EXPECT_EQ(json::write_ordered(to_json({"r1", "u1", "Pani Ala", "L1", 30})),
              R"({"requestId":"r1","controllerUserId":"u1","controllerName":"Pani Ala","sessionId":"L1","timeoutSec":30})");
    EXPECT_EQ(json::write_ordered(granted_payload("cs1", "Pani Ala", "L1")),
              R"({"controlSessionId":"cs1","controllerName":"Pani Ala","sessionId":"L1"})");
    EXPECT_EQ(json::write_ordered(denied_payload("timeout", "r1")), R"({"reason":"timeout","requestId":"r1"})");
    EXPECT_EQ(json::write_ordered(revoked_payload("logout")), R"({"reason":"logout"})");
}

// The push channel's payloads as the consent keeper reads them.
TEST(ConsentPayloads, ControlRequest) {
    const auto read = [](const char* text) { return push::read_control_request(shell::json::parse(text)); };
    auto full = read(
        R"({"requestId":"r1","controllerUserId":"u1","controllerName":"N","sessionId":"L1","timeoutSec":0,"x":1})");
    ASSERT_TRUE(full) << full.error().text();
    EXPECT_EQ(full->timeout_sec, 0u);
    auto no_timeout = read(R"({"requestId":"r1","controllerUserId":"u1","controllerName":"N","sessionId":"L1"})");
    ASSERT_TRUE(no_timeout);
    EXPECT_EQ(no_timeout->timeout_sec, 30u);
    for (const char* bad : {R"({"requestId":"r1","controllerUserId":"u1","controllerName":"N"})",
                            R"({"requestId":"r1","controllerUserId":"u1","controllerName":"N","sessionId":"L1","timeoutSec":-1})",
                            R"({"requestId":1,"controllerUserId":"u1","controllerName":"N","sessionId":"L1"})", "[]", "null"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(read(bad));
    }
}

TEST(ConsentPayloads, UnreadableRevokeIsAnUnknownRevokeWithoutIds) {
    auto read = read_control_revoke(
        shell::json::parse(R"({"reason":"teacher_stopped","controlSessionId":"cs1","sessionId":"L1"})"));
    EXPECT_EQ(read.reason, "teacher_stopped");
    EXPECT_EQ(read.control_session_id, "cs1");
    EXPECT_EQ(read.request_id, std::nullopt);
    for (const char* bad : {R"("not an object")", R"({"requestId":"r1"})", R"({"reason":"x","requestId":7})"}) {
        SCOPED_TRACE(bad);
        auto r = read_control_revoke(shell::json::parse(bad));
        EXPECT_EQ(r.reason, "unknown");
        EXPECT_FALSE(r.request_id || r.control_session_id);
    }
}

TEST(ConsentPayloads, GrantResponseNeedsOnlyTheControlSession) {
    auto without_start = parse_grant_response(R"({"controlSessionId":"cs1"})");
    ASSERT_TRUE(without_start);
    // A missing start time becomes an empty string, because control can begin without it. A
    // missing control session is an error, since there would be nothing to revoke later.
    EXPECT_EQ(without_start->started_at, "");
    EXPECT_FALSE(parse_grant_response(R"({"startedAt":"2026-01-01T00:00:00Z"})"));
    EXPECT_FALSE(parse_grant_response(""));
}

TEST(ServerRevokeDecision, FollowsTheDecisionList) {
    using A = RevokeDecision::Action;
    const ConsentState idle = Idle{};
    const ConsentState requested = Requested{"r1", "u1", "N", "L1", 0};
    const ConsentState granting = Granting{"r1", "u1", "N", "L1"};
    const ConsentState active = Active{"cs1", "r1", "u1", "L1"};
    auto ev = [](std::string reason, std::optional<std::string> req, std::optional<std::string> cs) {
        return ControlRevokeEvent{"L1", std::move(reason), std::move(req), std::move(cs)};
    };
    struct Case {
        const char* name;
        ConsentState state;
        ControlRevokeEvent revoke;
        RevokeDecision expected;
    } cases[] = {
        {"a: the active session", active, ev("stop", std::nullopt, "cs1"), {A::EndControl, {}}},
        {"a: both ids of the active session", active, ev("stop", "r1", "cs1"), {A::EndControl, {}}},
        {"b: old backend's expiry while active", active, ev("request_expired", std::nullopt, std::nullopt),
         {A::Ignore, kWhyOldBackend}},
        {"b: expiry while requested", requested, ev("request_expired", std::nullopt, std::nullopt), {A::EndControl, {}}},
        {"b: no ids while active", active, ev("unknown", std::nullopt, std::nullopt), {A::EndControl, {}}},
        {"b: no ids while idle", idle, ev("x", std::nullopt, std::nullopt), {A::EndControl, {}}},
        {"c: the pending request", requested, ev("withdrawn", "r1", std::nullopt), {A::CloseRequest, {}}},
        {"c: the request being granted, with its new session", granting, ev("withdrawn", "r1", "cs9"),
         {A::CloseRequest, {}}},
        {"d: another request", requested, ev("withdrawn", "r2", std::nullopt), {A::Ignore, kWhyOther}},
        {"d: another session while active", active, ev("stop", std::nullopt, "cs2"), {A::Ignore, kWhyOther}},
        {"d: a session id while granting", granting, ev("stop", std::nullopt, "cs9"), {A::Ignore, kWhyOther}},
        {"d: a request id while active", active, ev("stop", "r1", std::nullopt), {A::Ignore, kWhyOther}},
        {"d: a request id while idle", idle, ev("stop", "r1", std::nullopt), {A::Ignore, kWhyOther}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decide_server_revoke(c.state, c.revoke), c.expected);
    }
}

TEST(IgnoredControlSessions, KeepsTheLastEightAndTakesTheOldestMatch) {
    IgnoredControlSessions q;
    // Nine inserts into a queue of eight push out cs1, the oldest.
    for (int i = 1; i <= 9; ++i) q.insert("cs" + std::to_string(i));
    EXPECT_EQ(q.snapshot(), (std::vector<std::string>{"cs2", "cs3", "cs4", "cs5", "cs6", "cs7", "cs8", "cs9"}));
    q.insert("cs5");  // a repeat is appended; cs2 drops out
    // The queue now holds cs5 twice, third and last. Taking it removes the earlier one, so the
    // repeat stays at the end and seven entries remain.
    EXPECT_TRUE(q.take("cs5"));
    EXPECT_EQ(q.snapshot(), (std::vector<std::string>{"cs3", "cs4", "cs6", "cs7", "cs8", "cs9", "cs5"}));
    // An id that was pushed out is forgotten, and asking for it is a plain no.
    EXPECT_FALSE(q.take("cs2"));
}

TEST(CancelBroadcast, WakesEveryWaiterAndStoresNothing) {
    CancelBroadcast notifier;
    notifier.notify_all();  // nobody waits: lost
    // False means the time ran out. Had the earlier notification been stored, this would return
    // true.
    EXPECT_FALSE(async::block_on(notifier.wait_for(20ms)));

    auto first = boost::asio::co_spawn(async::Runtime::get().executor(), notifier.wait_for(60s), boost::asio::use_future);
    auto second = boost::asio::co_spawn(async::Runtime::get().executor(), notifier.wait_for(60s), boost::asio::use_future);
    // Both coroutines must be registered before the notification, or it would pass them by. The
    // loop gives up after about 5 seconds.
    for (int i = 0; i < 1000 && notifier.waiting() < 2; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(notifier.waiting(), 2u);
    notifier.notify_all();
    // The limit of 10 seconds is far below the waiters' 60, so being ready here means they were
    // woken and did not time out.
    ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    // Woken waiters leave the count, which other tests rely on to tell whether a timer is still
    // running.
    EXPECT_EQ(notifier.waiting(), 0u);
}

// A slash, question mark or hash left as it is would change the path or start a query or fragment.
// Encoded, r/../x stays one segment, r%2F..%2Fx.
TEST(ConsentBackendUrls, EncodeEveryIdAsOnePathSegment) {
    // The trailing slash of the base must not show up doubled in the URLs.
    ConsentBackend backend(http::Client(), "https://api.example/", nullptr);
    EXPECT_EQ(backend.grant_url("L 1", "r/../x"),
              "https://api.example/api/v1/lessons/L%201/control-requests/r%2F..%2Fx/grant");
    EXPECT_EQ(backend.deny_url("L1", "r?1#"), "https://api.example/api/v1/lessons/L1/control-requests/r%3F1%23/deny");
    EXPECT_EQ(backend.revoke_url("L1", "cs-1"), "https://api.example/api/v1/lessons/L1/control-sessions/cs-1/revoke");
}

TEST(ConsentBackendStatus, NumberAndStandardPhrase) {
    EXPECT_EQ(status_text(409), "status 409 Conflict");
    // A code without a standard phrase gets a fixed placeholder, so the text keeps its shape.
    EXPECT_EQ(status_text(599), "status 599 <unknown status code>");
}

}  // namespace
}  // namespace tavrin::consent
