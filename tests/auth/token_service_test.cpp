/*
 * Tests how AuthService refreshes, replaces and drops its tokens, using a local HTTP server as the
 * provider, a fake clock and credential stores kept in memory. A typical test gives start() a
 * responder, seeds a session with sign_in(), asks for a token, and checks the result, the requests
 * sent, the stored entry and the announced event. The concurrent tests hold the provider's answer
 * or the store's write behind a promise, wait until the other party is in place, and then open the
 * gate, so the overlap does not depend on timing.
 */
#include <atomic>
#include <future>

#include <gtest/gtest.h>

#include "auth/auth_service.h"
#include "auth/logout.h"
#include "auth/test_app.h"
#include "support/auth_session.h"
#include "http/test_server.h"
#include "lib/async/block_on.h"
#include "support/eventually.h"
#include "support/log_capture.h"

namespace tavrin::auth {
namespace {

using http::testing::SeenRequest;
using http::testing::TestServer;
using platform::fake::MemoryCredentialStore;
const std::string kService(kKeychainService);

// The tokens are pasted in without JSON escaping, so pass plain text without quotes or
// backslashes.
std::string token_body(const std::string& access, const std::string& refresh, int expires_in = 300) {
    return R"({"access_token":")" + access + R"(","expires_in":)" + std::to_string(expires_in) +
           R"(,"refresh_token":")" + refresh + R"("})";
}

class TokenServiceTest : public ::testing::Test {
protected:
    // Must run before sign_in() and the token calls, since server and auth are null until then. It
    // may be called again in one test: that gives a new server and a new service with no session,
    // while the store, the clock and the app carry over.
    void start(TestServer::Responder responder) {
        server = std::make_unique<TestServer>(std::move(responder));
        auth = test::make_auth(server->url(""), store, clock.fn());
        auth->attach(*harness.app, *harness.app);
    }
    // The listener sits on the app and not on the service, so it survives repeated start() calls.
    // The payload is kept as dumped JSON, which is why expected strings carry their own quotes.
    void SetUp() override {
        harness.app->listen("auth:reauth_required", [this](const shell::json& p) { reauth.push_back(p.dump()); });
    }
    // Seeds the session in memory and leaves the credential store alone, so a test that needs a
    // stored entry sets it itself. The expiry counts from the fake clock: 60 means 1,700,000,060
    // while the clock stands at its start value.
    void sign_in(std::int64_t seconds_left, std::optional<std::string> user = "jan") {
        test::AuthSessionPeer::seed(*auth, SessionTokens{"old-access", "old-refresh", *clock.now + seconds_left}, user);
    }
    std::optional<SessionTokens> tokens() { return test::AuthSessionPeer::tokens(*auth); }
    // A request counts from its arrival, even while the responder is still holding the answer; the
    // concurrent tests rely on this to know that a refresh is under way.
    std::size_t token_requests() {
        std::size_t n = 0;
        for (auto& r : server->requests()) n += r.target.ends_with("/token");
        return n;
    }

    // Declared first and so destroyed last: the service is attached to the app inside it by
    // reference.
    test::AppHarness harness;
    test::FakeClock clock;
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
    std::unique_ptr<TestServer> server;
    std::shared_ptr<AuthService> auth;
    std::vector<std::string> reauth;
};

TEST_F(TokenServiceTest, RefreshesOnlyWithSixtySecondsOrLessLeft) {
    start([](const SeenRequest&) { return TestServer::response("200 OK", token_body("new-access", "new-refresh")); });
    // One second above the limit: the old token is returned and the provider is not asked.
    sign_in(61);
    EXPECT_EQ(*async::block_on(auth->get_access_token()), "old-access");
    EXPECT_EQ(token_requests(), 0u);
    // Seeding again puts the session exactly on the limit, where the refresh is due.
    sign_in(60);
    EXPECT_EQ(*async::block_on(auth->get_access_token()), "new-access");
    ASSERT_EQ(token_requests(), 1u);
    auto req = server->requests().back();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/realms/tavrin/protocol/openid-connect/token");
    EXPECT_EQ(req.body, "grant_type=refresh_token&refresh_token=old-refresh&client_id=tavrin-desktop");
    for (auto& [name, value] : req.headers) EXPECT_NE(name, "Authorization");
    // The new expiry is the clock's time at the refresh plus the answer's expires_in:
    // 1,700,000,000 + 300.
    EXPECT_EQ(tokens()->expires_at, *clock.now + 300);
    // Nothing had put an entry in the store before, so this one was written by the refresh, under
    // a key that ends in the user name.
    EXPECT_EQ(store->peek(kService, "refresh_token:jan"), "new-refresh");
}

TEST_F(TokenServiceTest, ConcurrentStaleCallersShareOneRefresh) {
    std::promise<void> release;
    // A shared future can be copied into the responder and waited on more than once; after
    // set_value() further waits return immediately.
    auto released = release.get_future().share();
    start([released](const SeenRequest&) {
        released.wait();
        return TestServer::response("200 OK", token_body("new-access", "new-refresh"));
    });
    sign_in(10);
    // The first caller must have its request at the provider before the second starts, and the
    // second must be counted as a waiter before the gate opens. Without these two waits the second
    // could arrive after the refresh and simply find a fresh token, and the test would pass
    // without any overlap.
    auto a = std::async(std::launch::async, [&] { return async::block_on(auth->get_access_token()); });
    while (token_requests() == 0) std::this_thread::yield();
    auto b = std::async(std::launch::async, [&] { return async::block_on(auth->get_access_token()); });
    while (test::AuthSessionPeer::refresh_waiters(*auth) == 0) std::this_thread::yield();
    release.set_value();
    EXPECT_EQ(*a.get(), "new-access");
    EXPECT_EQ(*b.get(), "new-access");
    // The second caller, once woken, took the token that the first refresh had stored and sent no
    // request of its own.
    EXPECT_EQ(token_requests(), 1u);
}

// The platform refused a token: the forced refresh waits for the refresh
// under way, then asks although the token that one stored looks fresh (a
// caller of get_access_token would take it), with the refresh token it got.
TEST_F(TokenServiceTest, ForcedRefreshWaitsItsTurnAndIgnoresTheTokensAge) {
    std::promise<void> release;
    auto released = release.get_future().share();
    auto answered = std::make_shared<std::atomic<int>>(0);
    start([released, answered](const SeenRequest&) {
        released.wait();
        // Numbering the answers shows which request each caller's token came from, and which
        // refresh token the second request had to carry.
        const std::string n = std::to_string(++*answered);
        return TestServer::response("200 OK", token_body("access-" + n, "refresh-" + n));
    });
    sign_in(10);
    auto stale = std::async(std::launch::async, [&] { return async::block_on(auth->get_access_token()); });
    while (token_requests() == 0) std::this_thread::yield();
    auto forced = std::async(std::launch::async, [&] { return async::block_on(auth->force_refresh()); });
    while (test::AuthSessionPeer::refresh_waiters(*auth) == 0) std::this_thread::yield();
    // This check does not stop the test: leaving here would run the destructors of the std::async
    // futures, which wait for their tasks, with the gate still closed.
    EXPECT_EQ(token_requests(), 1u) << "the forced refresh asked before the other one ended";
    release.set_value();
    EXPECT_EQ(*stale.get(), "access-1");
    EXPECT_EQ(*forced.get(), "access-2");
    ASSERT_EQ(token_requests(), 2u);
    // The body carries refresh-1, not old-refresh: the forced refresh read the session after its
    // wait, not before it. A provider that rotates refresh tokens could refuse the old one.
    EXPECT_EQ(server->requests().back().body,
              "grant_type=refresh_token&refresh_token=refresh-1&client_id=tavrin-desktop");
    EXPECT_EQ(tokens()->access_token, "access-2");
}

TEST_F(TokenServiceTest, ForcedRefreshOfAMissingOrRefusedSession) {
    start([](const SeenRequest&) { return TestServer::response("401 Unauthorized", ""); });
    EXPECT_FALSE(async::block_on(auth->has_session()));
    EXPECT_EQ(async::block_on(auth->force_refresh()).error().text(), "not authenticated");
    EXPECT_EQ(token_requests(), 0u) << "signed out: nothing to refresh";

    // With an hour left get_access_token would not ask, so the single request counted below comes
    // from force_refresh alone.
    sign_in(3600);
    EXPECT_TRUE(async::block_on(auth->has_session()));
    EXPECT_EQ(async::block_on(auth->force_refresh()).error().text(), "sesja wygasła — wymagane ponowne logowanie");
    EXPECT_EQ(token_requests(), 1u);
    EXPECT_FALSE(async::block_on(auth->has_session())) << "a refused refresh ends the session";
    // The event is delivered through work posted to the window system, so it reaches the listener
    // only once that queue is run.
    harness.ws.run_posted();
    EXPECT_EQ(reauth, std::vector<std::string>{"\"session_expired\""});
}

// Separates lasting refusals from passing trouble. A 401, or a 400 with invalid_token or
// invalid_grant, ends the session; other statuses and unusable 200 answers are reported but keep
// it, so a later call can try again. The row answering "400 Whatever" is reported elsewhere in the
// same form as "400 Nope": the reason phrase comes from the status code and not from the
// provider's wording.
TEST_F(TokenServiceTest, RefreshFailureTable) {
    struct Case {
        const char* name;
        std::string reply;
        std::string error;
        // Also decides whether the stored entry must survive and whether the reauthentication
        // event must stay away.
        bool session_kept;
    } cases[] = {
        {"400 invalid_token", TestServer::response("400 Bad Request", R"({"error":"invalid_token"})"),
         "sesja wygasła — wymagane ponowne logowanie", false},
        {"400 invalid_grant", TestServer::response("400 Whatever", R"({"error":"invalid_grant"})"),
         "sesja wygasła — wymagane ponowne logowanie", false},
        {"401", TestServer::response("401 Unauthorized", ""), "sesja wygasła — wymagane ponowne logowanie", false},
        // Of the answer only its status and OAuth error code are told.
        {"400 other", TestServer::response("400 Nope", R"({"error":"slow_down","error_description":"wait"})"),
         "refresh endpoint returned 400 Bad Request: slow_down", true},
        {"599 unknown", TestServer::response("599 X", "x"), "refresh endpoint returned 599 <unknown status code>",
         true},
        {"500 long body", TestServer::response("500 Internal Server Error", std::string(255, 'a') + "\u017c" + std::string(800, 'b')),
         "refresh endpoint returned 500 Internal Server Error", true},
        {"no refresh token", TestServer::response("200 OK", R"({"access_token":"n","expires_in":300})"),
         "token response missing refresh_token", true},
        {"fractional expiry", TestServer::response("200 OK", R"({"access_token":"n","expires_in":300.0,"refresh_token":"r"})"),
         "failed to parse refresh", true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The app and its window system are shared by all rows, so events and window records of
        // the previous row are dropped first.
        reauth.clear();
        harness.ws.clear_records();
        std::string reply = c.reply;
        start([reply](const SeenRequest&) { return reply; });
        // Put back for each row, because a refusal in an earlier row deletes the entry.
        ASSERT_TRUE(store->set(kService, "refresh_token:jan", "old-refresh").ok());
        sign_in(0);
        auto r = async::block_on(auth->get_access_token());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), c.error);
        EXPECT_EQ(tokens().has_value(), c.session_kept);
        EXPECT_EQ(store->peek(kService, "refresh_token:jan").has_value(), c.session_kept);
        harness.ws.run_posted();
        if (c.session_kept) {
            EXPECT_TRUE(reauth.empty());
        } else {
            EXPECT_EQ(reauth, std::vector<std::string>{"\"session_expired\""});
            // A lost session also brings the main window forward, so that the user sees the
            // request to sign in even if it was hidden or minimised.
            const auto& main = harness.ws.windows().at("main");
            EXPECT_TRUE(main.shown && main.unminimized && main.focused);
            // The ended session is not retried: this second call fails with a different error,
            // without a usable refresh token to send.
            EXPECT_EQ(async::block_on(auth->get_access_token()).error().text(), "not authenticated");
            EXPECT_EQ(test::AuthSessionPeer::username(*auth), "jan") << "the user name stays";
        }
    }
}

// A provider whose error answer quotes the refresh token it was sent, in
// JSON escapes: the rejection's log line and a failure's error text (which
// callers log) say the status and the error code, nothing else of the body.
TEST_F(TokenServiceTest, AnAnswerQuotingTheRefreshTokenLeavesItOutOfLogAndErrors) {
    // The quotes inside the raw string belong to the JSON value. Decoded, both spellings read
    // old-refresh, but the raw body never contains that text, so a plain search of the undecoded
    // answer would miss the token.
    const std::string quoted = R"("refresh token old\u002drefresh (old\u002Dr\u0065fresh) is not active")";
    struct Case {
        const char* status;
        // Holds a JSON literal with its own quotes, since it is pasted into the body as it stands.
        // In the last row it decodes to "old/refresh old-refresh"; only the second word equals the
        // token and is replaced by [redacted].
        std::string code;
        std::string error;  // of get_access_token
        // The detail expected in the rejection's log line; empty where the failure keeps the
        // session and that line is not checked.
        std::string logged;
    } cases[] = {
        {"400 Bad Request", R"("invalid_grant")", "sesja wygasła — wymagane ponowne logowanie",
         "400 Bad Request: invalid_grant"},
        {"500 Internal Server Error", R"("server_error")", "refresh endpoint returned 500 Internal Server Error: server_error",
         ""},
        // A code that quotes the token is cut too.
        {"503 Service Unavailable", R"("old\/refresh old\u002drefresh")",
         "refresh endpoint returned 503 Service Unavailable: old/refresh [redacted]", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const std::string body = R"({"error":)" + c.code + R"(,"error_description":)" + quoted + "}";
        start([status = c.status, body](const SeenRequest&) { return TestServer::response(status, body); });
        sign_in(0);
        test::LogCapture log;
        auto r = async::block_on(auth->get_access_token());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().chain(), c.error);
        if (!c.logged.empty()) {
            EXPECT_NE(log.line("refresh token odrzucony trwale").find("detail=\"" + c.logged + "\""), std::string::npos)
                << log.lines();
        }
        // Looks for the token in decoded form, for remains of its escaped form, and for the
        // description's own words, so neither a decoded nor a raw copy of the body can slip into
        // the log.
        for (const char* part : {"old-refresh", "u002", "not active"}) EXPECT_EQ(log.count(part), 0u) << log.lines();
    }
}

TEST_F(TokenServiceTest, UnreachableProviderKeepsTheSession) {
    start([](const SeenRequest&) { return std::optional<std::string>(); });
    // Replaces the service that start() built with one aimed at a loopback port where no provider
    // is expected to listen, so the request fails before there is an answer to judge.
    auth = std::make_shared<AuthService>(AuthSettings{"http://127.0.0.1:1", "tavrin", "tavrin-desktop"}, http::Client(),
                                         store, clock.fn());
    sign_in(0);
    EXPECT_EQ(async::block_on(auth->get_access_token()).error().text(), "refresh request failed");
    // No answer says nothing about the refresh token, so the session must stay for a later
    // attempt.
    EXPECT_TRUE(tokens().has_value());
}

TEST_F(TokenServiceTest, WithoutUserNameNothingIsWrittenToTheStore) {
    start([](const SeenRequest&) { return TestServer::response("200 OK", token_body("n", "r")); });
    // The store's key is built from the user name, so without one there is no entry to write; the
    // refresh itself still succeeds.
    sign_in(0, std::nullopt);
    EXPECT_EQ(*async::block_on(auth->get_access_token()), "n");
    EXPECT_EQ(store->size(), 0u);
}

TEST_F(TokenServiceTest, StoreWriteFailureKeepsTokensInMemory) {
    start([](const SeenRequest&) { return TestServer::response("200 OK", token_body("n", "r")); });
    // The failed write must not fail the call: the provider has already issued the new tokens, and
    // dropping them would leave the session with the replaced refresh token.
    store->fail_set("keyring locked");
    sign_in(0);
    EXPECT_EQ(*async::block_on(auth->get_access_token()), "n");
    EXPECT_EQ(tokens()->refresh_token, "r");
}

TEST_F(TokenServiceTest, RefreshFinishingAfterLogoutStoresNothing) {
    std::promise<void> release;
    auto released = release.get_future().share();
    // The gate holds token answers and lets logout through, because it is opened only after
    // end_identity_session has returned.
    start([released](const SeenRequest& r) -> std::optional<std::string> {
        if (r.target.ends_with("/logout")) return TestServer::response("204 No Content", "");
        released.wait();
        return TestServer::response("200 OK", token_body("late-access", "late-refresh"));
    });
    // With an entry present beforehand, finding none at the end shows both that logout removed it
    // and that the late answer did not write it again.
    ASSERT_TRUE(store->set(kService, "refresh_token:jan", "old-refresh").ok());
    sign_in(0);
    auto refresh = std::async(std::launch::async, [&] { return async::block_on(auth->get_access_token()); });
    while (token_requests() == 0) std::this_thread::yield();
    // The session ends while the refresh waits for its answer; the tokens that then arrive belong
    // to a session that is gone and must be discarded.
    async::block_on(end_identity_session(*auth));
    release.set_value();
    EXPECT_FALSE(refresh.get().ok());
    EXPECT_FALSE(tokens().has_value());
    EXPECT_EQ(store->peek(kService, "refresh_token:jan"), std::nullopt);
}

// A store whose writes wait at a gate once armed: the refresh's write can be
// held between its state update and the credential entry.
class GatedStore final : public platform::CredentialStore {
public:
    Result<std::optional<std::string>> get(const std::string& s, const std::string& a) override { return inner.get(s, a); }
    Status set(const std::string& s, const std::string& a, const std::string& secret) override {
        // An armed store takes a single write: a second set_value() on the same promise would
        // throw.
        if (armed) {
            entered.set_value();
            opened.wait();
        }
        return inner.set(s, a, secret);
    }
    Status remove(const std::string& s, const std::string& a) override { return inner.remove(s, a); }

    // Public so that a test can seed and inspect entries without passing the gate.
    MemoryCredentialStore inner;
    bool armed = false;
    std::promise<void> entered;
    // Must be given a valid future before armed is set, since an armed write waits on it.
    std::shared_future<void> opened;
};

TEST(TokenServiceRaces, LogoutDuringTheStoreWriteLeavesNoStoredToken) {
    test::AppHarness harness;
    test::FakeClock clock;
    auto store = std::make_shared<GatedStore>();
    std::promise<void> open;
    store->opened = open.get_future().share();
    TestServer server([](const SeenRequest& r) -> std::optional<std::string> {
        if (r.target.ends_with("/logout")) return TestServer::response("204 No Content", "");
        return TestServer::response("200 OK", token_body("late-access", "late-refresh"));
    });
    auto auth = test::make_auth(server.url(""), store, clock.fn());
    // No time is left on the token, so the call below has to refresh.
    test::AuthSessionPeer::seed(*auth, SessionTokens{"old-access", "old-refresh", *clock.now}, "jan");
    ASSERT_TRUE(store->inner.set(kService, "refresh_token:jan", "old-refresh").ok());
    // Set after the seeding and before the refresh thread starts, so the thread sees it without
    // further locking.
    store->armed = true;
    auto refresh = std::async(std::launch::async, [&] { return async::block_on(auth->get_access_token()); });
    // Once entered is signalled, the refresh stands inside set() and has written nothing yet. This
    // is the point where a logout could delete the old entry and then have the held write put a
    // token back.
    ASSERT_EQ(store->entered.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // The refresh has updated the session and is about to write the entry.
    auto logout = std::async(std::launch::async, [&] { async::block_on(end_identity_session(*auth)); });
    // Accepts either behaviour of logout: finishing on its own, or queueing behind the session
    // write. In both cases it has met the held write before the gate opens, which is what the test
    // needs.
    ASSERT_TRUE(test::eventually([&] {
        return logout.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
               test::AuthSessionPeer::session_write_waiters(*auth) > 0;
    }));
    open.set_value();
    // Bounded, so that a logout and a refresh waiting on each other show up here as a failure.
    ASSERT_EQ(logout.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    (void)refresh.get();
    EXPECT_FALSE(test::AuthSessionPeer::tokens(*auth).has_value());
    EXPECT_EQ(store->inner.peek(kService, "refresh_token:jan"), std::nullopt) << "a token was stored after logout";
}

TEST(TokenServiceRaces, RejectionOfAnEndedSessionLeavesTheNewerOneAlone) {
    test::AppHarness harness;
    test::FakeClock clock;
    auto store = std::make_shared<MemoryCredentialStore>();
    std::promise<void> answer;
    auto answered = answer.get_future().share();
    TestServer server([answered](const SeenRequest& r) -> std::optional<std::string> {
        if (r.target.ends_with("/logout")) return TestServer::response("204 No Content", "");
        answered.wait();  // the provider answers on command
        return TestServer::response("400 Bad Request", R"({"error":"invalid_grant"})");
    });
    auto auth = test::make_auth(server.url(""), store, clock.fn());
    auth->attach(*harness.app, *harness.app);
    std::vector<std::string> reauth;
    harness.app->listen("auth:reauth_required", [&](const shell::json& p) { reauth.push_back(p.dump()); });
    test::AuthSessionPeer::seed(*auth, SessionTokens{"old-access", "old-refresh", *clock.now}, "jan");
    auto refresh = std::async(std::launch::async, [&] { return async::block_on(auth->get_access_token()); });
    // The request must have reached the provider before the epoch ends; otherwise the refresh
    // could find no session and send nothing, and there would be no late refusal to test.
    ASSERT_TRUE(test::eventually([&] {
        for (auto& r : server.requests()) if (r.target.ends_with("/token")) return true;
        return false;
    }));
    // Logout's first step ends the session's epoch (the rest of logout would
    // wait behind the held answer at this one-connection provider).
    async::block_on(auth->end_epoch());
    // The same user signs in again before the old refresh is answered.
    async::block_on(auth->store_refreshed_tokens(SessionTokens{"new-access", "new-refresh", *clock.now + 300}, "jan"));
    // The refusal now arrives for old-refresh, while the session in memory and the entry under
    // jan's key already hold new-refresh.
    answer.set_value();
    auto r = refresh.get();
    ASSERT_FALSE(r.ok());
    // The old caller hears that its session is gone, not that it expired, because the refusal says
    // nothing about the session that replaced it.
    EXPECT_EQ(r.error().text(), "not authenticated");
    auto tokens = test::AuthSessionPeer::tokens(*auth);
    ASSERT_TRUE(tokens.has_value()) << "the newer session was cleared";
    EXPECT_EQ(tokens->access_token, "new-access");
    // Both sessions use the same key, so a cleanup by user name alone would have deleted the newer
    // token.
    EXPECT_EQ(store->peek(kService, "refresh_token:jan"), "new-refresh");
    // Runs whatever was posted first; an event still in the queue would leave the list empty and
    // hide the mistake.
    harness.ws.run_posted();
    EXPECT_TRUE(reauth.empty()) << "session_expired announced after logout";
}

}  // namespace
}  // namespace tavrin::auth
