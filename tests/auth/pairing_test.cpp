/*
 * Runs device pairing against a loopback server with canned replies and checks both ends: the
 * requests the server saw, and what the client kept in memory, in the device_id file and in the
 * credential store. The fixture's start() ties together the server, the backend address, a
 * signed-in session and the id held at the outset; pair() then runs one pairing to its end. The
 * failure tests expect the held id and the paired flag to be just as they were before.
 */
#include <gtest/gtest.h>

#include "auth/test_app.h"
#include "support/auth_session.h"
#include "push/pairing.h"
#include "http/test_server.h"
#include "lib/async/block_on.h"
#include "lib/json/strict.h"

namespace tavrin::push {
namespace {

using http::testing::SeenRequest;
using http::testing::TestServer;
using platform::fake::MemoryCredentialStore;

// The ids differ in each group, so a mix-up of proposed and answered id shows at once. The 4 and
// the 8 that open the third and fourth groups are the version and variant digits of a random UUID.
constexpr const char* kStored = "11111111-1111-4111-8111-111111111111";
constexpr const char* kAnswered = "22222222-2222-4222-8222-222222222222";
constexpr const char* kUser = "33333333-3333-4333-8333-333333333333";

// extra is pasted in raw before the closing brace, so it has to start with a comma, as in
// ,"extra":true.
std::string device(const std::string& id, const std::string& extra = "") {
    return R"({"id":")" + id + R"(","userId":")" + kUser + R"(","platform":"linux")" + extra + "}";
}

// Header names are compared without regard to case, as HTTP has it; the first match wins.
std::optional<std::string> header(const SeenRequest& r, const std::string& name) {
    for (auto& [n, v] : r.headers)
        if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
    return std::nullopt;
}

class PairingTest : public ::testing::Test {
protected:
    // Can be called again within a test: server, environment, session and held id are all
    // replaced, while cfg and store carry over. It needs at least one reply.
    void start(std::vector<std::string> replies, std::optional<std::string> stored = std::nullopt) {
        auto queue = std::make_shared<std::vector<std::string>>(std::move(replies));
        auto next = std::make_shared<std::size_t>(0);
        server = std::make_unique<TestServer>([queue, next](const SeenRequest&) {
            // Replies go out in order and the last one repeats. With two replies the indexes run
            // 0, 1, 1; with one, each request gets the same answer.
            return (*queue)[std::min((*next)++, queue->size() - 1)];
        });
        env.reset();  // restore before the next one saves the value
        env = std::make_unique<test::ScopedEnv>("VITE_BACKEND_URL", server->url(""));
        auth = test::make_auth("http://127.0.0.1:1", store);
        // The expiry lies as far ahead as the type allows, so the token is used without a refresh;
        // the provider address above has nothing to offer one.
        test::AuthSessionPeer::seed(*auth, auth::SessionTokens{"acc", "ref", INT64_MAX});
        std::optional<Uuid> id;
        if (stored) id = *Uuid::parse(*stored);
        // A new state also starts with the paired flag down, so each call to start() leads to a
        // real request.
        ids = std::make_shared<DeviceIdState>(id);
    }
    Result<Uuid> pair() {
        int calls = 0;
        // The name counts its own reads: "pc-2" in a body proves that the name was fetched a
        // second time.
        PairingEnv e{[&calls] { return "pc-" + std::to_string(++calls); }, "linux"};
        return async::block_on(pair_desktop_device(*ids, auth, e));
    }
    // The id is copied out while the lock is still held; the guard is a temporary that lives to
    // the end of this statement.
    std::optional<Uuid> held() { return *async::block_on(ids->id.lock()); }

    test::TempConfigDir cfg;
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
    std::unique_ptr<TestServer> server;
    std::unique_ptr<test::ScopedEnv> env;
    std::shared_ptr<auth::AuthService> auth;
    std::shared_ptr<DeviceIdState> ids;
};

TEST_F(PairingTest, StoredIdIsProposedAndTheAnsweredIdAdopted) {
    // The unknown member "extra" must not make the answer invalid.
    start({TestServer::response("201 Created", device(kAnswered, R"(,"extra":true)"))}, kStored);
    auto id = pair();
    ASSERT_TRUE(id.ok()) << id.error().text();
    EXPECT_EQ(id->to_string(), kAnswered);
    auto req = server->requests().at(0);
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/api/v1/desktop-devices");
    // Ours, in the order set (the transport adds Host and the like).
    std::vector<std::string> ours;
    for (auto& [n, v] : req.headers)
        if (n.starts_with("X-") || n == "Content-Type" || n == "Authorization") ours.push_back(n + ": " + v);
    EXPECT_EQ(ours, (std::vector<std::string>{std::string("X-Tavrin-Device-Id: ") + kStored,
                                              "Content-Type: application/json", "Authorization: Bearer acc",
                                              "X-Client: desktop/0.2.0"}));
    EXPECT_EQ(req.body, R"({"platform":"linux","appVersion":"0.2.0","name":"pc-1"})");
    // The answered id replaces the proposed one in all three places: memory, file and store.
    EXPECT_EQ(held()->to_string(), kAnswered);
    EXPECT_EQ(cfg.read("device_id"), kAnswered);
    EXPECT_EQ(store->peek("app.tavrin.desktop", "device_id"), kAnswered);
    EXPECT_TRUE(ids->paired.load());

    // Paired in this run: the stored id without a request.
    EXPECT_EQ(pair()->to_string(), kAnswered);
    EXPECT_EQ(server->requests().size(), 1u);
}

TEST_F(PairingTest, ForbiddenOnceRetriesWithAFreshId) {
    start({TestServer::response("403 Forbidden", ""), TestServer::response("201 Created", device(kAnswered))}, kStored);
    auto id = pair();
    ASSERT_TRUE(id.ok()) << id.error().text();
    auto reqs = server->requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(header(reqs[0], "X-Tavrin-Device-Id"), kStored);
    auto second = header(reqs[1], "X-Tavrin-Device-Id");
    ASSERT_TRUE(second);
    // The fresh id is random, so it can only be checked for being another one and for being well
    // formed.
    EXPECT_NE(*second, kStored);
    EXPECT_TRUE(Uuid::parse(*second).ok());
    EXPECT_NE(reqs[1].body.find("\"name\":\"pc-2\""), std::string::npos) << "the name is read for each attempt";
    // The fresh id was a proposal too; what gets saved is the id from the answer.
    EXPECT_EQ(cfg.read("device_id"), kAnswered);
}

TEST_F(PairingTest, FailureTable) {
    std::string long_body(300, 'x');
    // Each row has a single reply, which start() repeats, so "forbidden twice" gets its second 403
    // from the same entry. Of the 300-character body 256 characters and an ellipsis are shown, and
    // the stray byte ff turns into U+FFFD. A success status is not enough: an answer without
    // userId fails as well.
    struct Case {
        const char* name;
        std::vector<std::string> replies;
        std::string error;
    } cases[] = {
        {"forbidden twice", {TestServer::response("403 Forbidden", "")}, "device pairing refused (device_not_paired)"},
        {"204", {TestServer::response("204 No Content", "")}, "device pairing failed: pairDesktopDevice returned 204: "},
        {"500 cut", {TestServer::response("500 Internal Server Error", long_body)},
         "device pairing failed: pairDesktopDevice returned 500: " + std::string(256, 'x') + "…"},
        {"401 no retry", {TestServer::response("401 Unauthorized", "no")}, "device pairing failed: pairDesktopDevice returned 401: no"},
        {"invalid utf-8 body", {TestServer::response("502 Bad Gateway", "a\xff")},
         "device pairing failed: pairDesktopDevice returned 502: a\uFFFD"},
        {"missing userId", {TestServer::response("200 OK", R"({"id":")" + std::string(kAnswered) + R"(","platform":"p"})")},
         "device pairing failed: pairDesktopDevice response"},
        {"not json", {TestServer::response("201 Created", "<html>")}, "device pairing failed: pairDesktopDevice response"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.replies, kStored);
        auto id = pair();
        ASSERT_FALSE(id.ok());
        EXPECT_EQ(id.error().text(), c.error);
        EXPECT_EQ(held()->to_string(), kStored) << "the stored id stays";
        // start() puts the stored id in memory only, so a file here would mean that a failed
        // pairing had been saved. The rows share cfg, so none of them may leave one.
        EXPECT_FALSE(cfg.exists("device_id"));
        EXPECT_FALSE(ids->paired.load());
        // Two is the bound because a 403 earns one retry and no more.
        EXPECT_LE(server->requests().size(), 2u);
    }
}

TEST_F(PairingTest, NoTokenAndNoConnection) {
    start({TestServer::response("201 Created", device(kAnswered))});
    test::AuthSessionPeer::drop_tokens(*auth);
    // Without a token the pairing ends before anything is sent, as the empty request list
    // confirms.
    EXPECT_EQ(pair().error().text(), "access token unavailable: not authenticated");
    EXPECT_TRUE(server->requests().empty());
    test::AuthSessionPeer::seed(*auth, auth::SessionTokens{"acc", "ref", INT64_MAX});
    // Session and state stay the same and only the variable changes, so this relies on the backend
    // address being read at the time of the request. It is destroyed before the fixture's own
    // override, which keeps the restores nested.
    test::ScopedEnv dead("VITE_BACKEND_URL", "http://127.0.0.1:1");
    EXPECT_EQ(pair().error().text(), "device pairing failed: pairDesktopDevice request failed");
}

TEST_F(PairingTest, SaveFailureLeavesStateUnchanged) {
    start({TestServer::response("201 Created", device(kAnswered))});
    cfg.write("device_id", "");
    std::filesystem::remove(cfg.path() / "device_id");
    // With something inside it, the folder can be neither opened as a file nor replaced by a
    // rename.
    std::filesystem::create_directories(cfg.path() / "device_id" / "blocker");  // a folder where the file goes
    auto id = pair();
    ASSERT_FALSE(id.ok());
    // With position 0, rfind can match only at the start, so the path and whatever follows it are
    // left open.
    EXPECT_EQ(id.error().text().rfind("save device_id failed: failed to write device_id file ", 0), 0u) << id.error().text();
    // The server did accept the device, so this shows that an id which cannot be saved is not
    // adopted.
    EXPECT_EQ(held(), std::nullopt);
    EXPECT_FALSE(ids->paired.load());
}

}  // namespace
}  // namespace tavrin::push
