// The push loop against the fake platform's "/ws" on loopback, with the
// loop's time rules shrunk to milliseconds.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "support/platform_doubles.h"
#include "auth/test_app.h"
#include "push/client.h"
#include "support/fake_platform.h"
#include "support/auth_session.h"
#include "push/coordinator_slot.h"
#include "push/socket.h"
#include "app/session_start.h"
#include "lib/async/block_on.h"
#include "lib/http/client.h"
#include "platform/fake/memory_credential_store.h"
#include "support/log_capture.h"

namespace tavrin::push {
namespace {

using namespace std::chrono_literals;
const std::string kPeers = TAVRIN_PEERS_DIR;
const Uuid kDevice = *Uuid::parse("0f0e0d0c-0b0a-4908-8706-050403020100");

struct Recorded {
    std::mutex mutex;
    std::vector<std::pair<std::string, shell::json>> events;
    // Returns a snapshot taken under the lock, so a test can walk through the events while the
    // loop is still adding new ones.
    std::vector<std::pair<std::string, shell::json>> copy() {
        std::lock_guard l(mutex);
        return events;
    }
};

class PushLoopTest : public ::testing::Test {
protected:
    // One fake platform serves the whole suite; if it did not start, SetUp skips each test.
    static inline std::unique_ptr<test::NodePeer> peer;
    static void SetUpTestSuite() { peer = test::start_fake_platform(kPeers); }
    static void TearDownTestSuite() { peer.reset(); }

    void SetUp() override {
        if (!peer || peer->port() == 0) GTEST_SKIP() << test::kNoFakePlatform;
        admin("POST", "/__admin/reset", "");
        store = std::make_shared<platform::fake::MemoryCredentialStore>();
        // Forced refreshes reach the fake platform (404) and are counted there.
        auth = test::make_auth(peer->url(), store, clock.fn());
        test::AuthSessionPeer::seed(*auth, auth::SessionTokens{"tok+/=en", "refresh", *clock.now + 3600});
        ids = std::make_shared<DeviceIdState>(kDevice);
        for (const char* e : {"coordinator:connected", "coordinator:disconnected", "auth:reauth_required",
                              "coordinator:session_active"}) {
            h.app->listen(e, [this, e](const shell::json& p) {
                std::lock_guard l(rec.mutex);
                rec.events.emplace_back(e, p);
            });
        }
        timings.connect_timeout = 300ms;
        timings.presence_every = 150ms;
        timings.read_wait = 100ms;
        timings.dead_after = 300ms;
        timings.stable_after = 60s;
        timings.backoff_start = 20ms;
        timings.backoff_max = 40ms;
    }

    std::string admin(const std::string& method, const std::string& path, const std::string& body) {
        return test::admin_call(*peer, method, path, body);
    }
    // Each call describes one further connection, used in the order of the calls.
    void script(const std::string& json) { admin("POST", "/__admin/ws", json); }
    // Lists the connections since the last reset, including those whose upgrade was left hanging.
    nlohmann::json connections() { return nlohmann::json::parse(admin("GET", "/__admin/ws/connections", "")); }

    std::shared_ptr<CoordinatorClient> make_client() {
        return std::make_shared<CoordinatorClient>(*h.app, "ws://127.0.0.1:" + std::to_string(peer->port()) + "/ws",
                                                   auth, ids, kDevice, timings);
    }

    // Polls (not a timing assertion): waits up to 10 s for the condition.
    template <class F>
    bool eventually(F f) {
        for (int i = 0; i < 1000; ++i) {
            if (f()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // Payloads are compared as JSON values. For coordinator:disconnected that is a number after a
    // close and a text after a failed attempt; nullptr stands for an event with a null payload.
    std::size_t count(const std::string& name, const shell::json& payload) {
        std::size_t n = 0;
        for (auto& [e, p] : rec.copy()) n += (e == name && p == payload);
        return n;
    }

    // Counts token requests by the end of their path, whatever comes before it.
    std::size_t refreshes() {
        std::size_t n = 0;
        for (auto& r : nlohmann::json::parse(admin("GET", "/__admin/requests", "")))
            n += r["method"] == "POST" && r["path"].get<std::string>().ends_with("/token");
        return n;
    }

    test::TempConfigDir config;  // the 4403 path deletes the device_id file
    // Members are destroyed in reverse order, so the config directory above outlives the
    // application and the stores declared after it.
    test::AppHarness h;
    test::FakeClock clock;
    std::shared_ptr<platform::fake::MemoryCredentialStore> store;
    std::shared_ptr<auth::AuthService> auth;
    std::shared_ptr<DeviceIdState> ids;
    Recorded rec;
    PushTimings timings;
};

TEST_F(PushLoopTest, SubscribesAnnouncesAndSendsQueuedMessagesInOrder) {
    auto client = make_client();
    // The client is not started yet, so nothing drains the queue: it takes 8 messages and must
    // refuse the ninth rather than wait or drop an older one.
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(client->try_enqueue(DiagReport{"L", std::to_string(i), nlohmann::json::object()}));
    EXPECT_FALSE(client->try_enqueue(Presence{"ninth", std::nullopt}));
    async::block_on(CoordinatorClient::start(client));
    // Ten frames are the subscription, the first presence and the 8 queued reports. More may
    // follow, since presence is repeated every 150 ms, hence "at least".
    ASSERT_TRUE(eventually([&] {
        auto c = connections();
        return c.size() == 1 && c[0]["frames"].size() >= 10;
    }));
    auto c = connections()[0];
    EXPECT_EQ(c["url"], "/ws?token=tok%2B%2F%3Den&deviceId=" + kDevice.to_string());
    EXPECT_EQ(c["headers"]["x-client"], "desktop/0.2.0");
    EXPECT_FALSE(c["headers"].contains("x-tavrin-tenant"));
    const std::string ch = "device:" + kDevice.to_string();
    EXPECT_EQ(c["frames"][0], R"({"channel":")" + ch + R"(","op":"subscribe"})");
    EXPECT_EQ(c["frames"][1], R"({"channel":")" + ch + R"(","op":"send","payload":{"appVersion":"0.2.0","state":"online"},"type":"presence"})");
    // The reports start at index 2, after the subscription and the presence, so report 0 is frame
    // 2 and report 7 is frame 9.
    for (int i = 0; i < 8; ++i) {
        auto frame = nlohmann::json::parse(c["frames"][2 + i].get<std::string>());
        EXPECT_EQ(frame["payload"]["commandId"], std::to_string(i));
    }
    EXPECT_EQ(count("coordinator:connected", nullptr), 1u);
    async::block_on(client->stop());
    ASSERT_TRUE(eventually([&] { return connections()[0]["closedBy"] == "client"; }));
    // Leaves time for a late close frame or disconnect event, which would otherwise slip past the
    // two checks below.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(connections()[0]["clientCloseCode"].is_null()) << "no close frame on stop";
    // A stop that was asked for is not reported as a lost connection.
    for (auto& [e, p] : rec.copy()) EXPECT_NE(e, "coordinator:disconnected");
}

TEST_F(PushLoopTest, CloseCodesDriveThePolicy) {
    // A close without a code and a dropped connection both count as 1006; a code sent by the
    // server is passed on unchanged.
    struct Case {
        const char* name;
        const char* script;
        int code;  // the "coordinator:disconnected" payload
    } cases[] = {
        {"close without code", R"({"steps":[{"await":2},{"close":null}]})", 1006},
        {"normal close", R"({"steps":[{"await":2},{"close":1000}]})", 1000},
        {"dropped", R"({"steps":[{"await":2},{"drop":true}]})", 1006},
        {"custom", R"({"steps":[{"await":2},{"close":4000}]})", 4000},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, and 1006 is expected twice, so both the platform and the
        // recorded events must start empty or an earlier case would be counted again.
        admin("POST", "/__admin/reset", "");
        {
            std::lock_guard l(rec.mutex);
            rec.events.clear();
        }
        script(c.script);
        // Later connections hang in the upgrade so only the scripted one counts.
        for (int i = 0; i < 4; ++i) script(R"({"upgrade":"hang"})");
        auto client = make_client();
        async::block_on(CoordinatorClient::start(client));
        EXPECT_TRUE(eventually([&] { return count("coordinator:disconnected", c.code) == 1; }));
        // Even the normal close 1000 leads to a new attempt. The hanging second connection is
        // enough to prove it.
        EXPECT_TRUE(eventually([&] { return connections().size() >= 2; })) << "reconnects after the close";
        async::block_on(client->stop());
    }
}

TEST_F(PushLoopTest, Persistent4401RefreshesOnceAndAsksForSignInOnce) {
    // Six rejections in a row, then hanging upgrades, so that the number of 4401 events stops at
    // exactly six.
    for (int i = 0; i < 6; ++i) script(R"({"steps":[{"await":2},{"close":4401}]})");
    for (int i = 0; i < 3; ++i) script(R"({"upgrade":"hang"})");
    auto client = make_client();
    async::block_on(CoordinatorClient::start(client));
    ASSERT_TRUE(eventually([&] { return count("coordinator:disconnected", 4401) == 6; }));
    // The forced refresh brings no new token, so the rejections go on. The user must still be
    // asked only once and not after each close.
    EXPECT_EQ(count("auth:reauth_required", "token_rejected"), 1u);
    EXPECT_EQ(refreshes(), 1u) << "only the first 4401 of the row forces a refresh";
    async::block_on(client->stop());
}

TEST_F(PushLoopTest, Close4403ForgetsThePairingAndEnds) {
    script(R"({"steps":[{"await":2},{"close":4403}]})");
    auto client = make_client();
    async::block_on(CoordinatorClient::start(client));
    ASSERT_TRUE(eventually([&] { return count("auth:reauth_required", "device_revoked") == 1; }));
    // The device id is forgotten in memory as well, so the state no longer names the revoked
    // device.
    EXPECT_FALSE(async::block_on(ids->id.lock())->has_value());
    // The longest backoff is 40 ms, so a reconnect would have shown up well within 200 ms.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(connections().size(), 1u) << "no reconnect after 4403";
    // Tells an end decided by the loop from one caused by stop, which this test does not call.
    EXPECT_TRUE(client->loop_ended_by_itself());
}

TEST_F(PushLoopTest, FailedAttemptsReportTheirText) {
    // The expected timeout text says 15s although the limit here is 300 ms: the message is fixed
    // and not made from the timings.
    struct Case {
        const char* name;
        std::string script;
        std::string text;
    } cases[] = {
        {"refused upgrade", R"({"upgrade":401})", "WSS connect failed"},
        {"hanging upgrade", R"({"upgrade":"hang"})", "WSS connect timeout po 15s"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        admin("POST", "/__admin/reset", "");
        script(c.script);
        for (int i = 0; i < 3; ++i) script(R"({"upgrade":"hang"})");
        auto client = make_client();
        async::block_on(CoordinatorClient::start(client));
        // At least one, because the hanging upgrades that follow can report the same timeout text
        // again.
        EXPECT_TRUE(eventually([&] { return count("coordinator:disconnected", c.text) >= 1; }));
        async::block_on(client->stop());
    }
}

TEST_F(PushLoopTest, SilentServerGetsPingsThenTheChannelIsDead) {
    script(R"({"silent":true})");
    for (int i = 0; i < 3; ++i) script(R"({"upgrade":"hang"})");
    // Wider than in SetUp, to keep the two pings clearly apart from the end. The limit is three
    // read waits, and the third one ends the channel instead of sending a ping.
    timings.read_wait = 200ms;
    timings.dead_after = 600ms;
    auto client = make_client();
    async::block_on(CoordinatorClient::start(client));
    // 4408 comes from the client's own check, as the server sends nothing. The presence frames
    // that go out meanwhile do not count as a sign of life; only incoming traffic does.
    EXPECT_TRUE(eventually([&] { return count("coordinator:disconnected", 4408) == 1; }));
    // Pings after 200 and 400 ms of silence, the end at 600 ms.
    EXPECT_EQ(connections()[0]["pings"], 2);
    async::block_on(client->stop());
}

TEST_F(PushLoopTest, PushedLessonFillsTheCache) {
    const std::string ch = "device:" + kDevice.to_string();
    nlohmann::json msg = {{"op", "message"}, {"channel", ch}, {"type", "session_active"}, {"event_id", "e1"},
                          {"payload", {{"lessonId", "L1"}, {"lessonName", "Algebra"}, {"roomName", "r"}, {"wsUrl", "wss://m"},
                                       {"token", "ROOMTOKEN"}, {"expiresAt", 5}, {"participantIdentity", "p"}}}};
    // The same message goes out twice with one event id, between a binary frame and a ping,
    // neither of which may end the connection.
    nlohmann::json steps = {{"steps", {{{"await", 2}}, {{"binary", "x"}}, {{"send", msg.dump()}}, {{"send", msg.dump()}}, {{"ping", "hi"}}}}};
    script(steps.dump());
    auto client = make_client();
    async::block_on(CoordinatorClient::start(client));
    ASSERT_TRUE(eventually([&] { return async::block_on(client->sessions->lock())->count("L1") == 1; }));
    // The cache is filled by the first copy. The wait gives the second one time to arrive, or the
    // count below would prove nothing.
    std::this_thread::sleep_for(100ms);
    std::size_t active = 0;
    for (auto& [e, p] : rec.copy()) active += e == "coordinator:session_active";
    EXPECT_EQ(active, 1u) << "the repeated event id is dropped";
    for (auto& [e, p] : rec.copy()) EXPECT_NE(e, "coordinator:disconnected") << "binary frames keep the connection";
    async::block_on(client->stop());
}

// Broken and overlong frames are logged without a byte of their text and
// skipped; the connection stays and the next frame counts.
TEST_F(PushLoopTest, BadFramesAreLoggedWithoutTheirTextAndSkipped) {
    const std::string ch = "device:" + kDevice.to_string();
    // Builds a valid message with a secret token; the padding sets its length without changing its
    // meaning.
    auto active = [&](const std::string& lesson, const std::string& padding) {
        nlohmann::json msg = {{"op", "message"}, {"channel", ch}, {"type", "session_active"},
                              {"payload", {{"lessonId", lesson}, {"lessonName", "Algebra"}, {"roomName", "r"},
                                           {"wsUrl", "wss://m"}, {"token", "SECRETROOMTOKEN"}, {"expiresAt", 5},
                                           {"participantIdentity", "p"}, {"padding", padding}}}};
        return msg.dump();
    };
    // The third text is a real message cut at 250 of its 259 bytes. The cut falls in the type,
    // behind the token, so the parser has read the complete secret when it fails.
    const std::string broken[] = {
        R"({"op":"message","payload":{"\u0074oken":"SECRETA)",
        R"({"op":"message","payload":{"x":"SECRETB","token":)",
        active("L0", "").substr(0, 250),
    };
    // Made as an explicit array, because nested braces of name and value would otherwise become an
    // object.
    nlohmann::json steps = nlohmann::json::array({{{"await", 2}}});
    for (const auto& b : broken) steps.push_back({{"send", b}});
    // The padding alone is as long as the limit, so the rest of the message puts it over. It is
    // valid JSON, so only its length can be the reason to skip it.
    steps.push_back({{"send", active("L1", std::string(kMaxFrameBytes, ' '))}});
    // Sent last: once L2 is in the cache, the four frames before it have been dealt with and the
    // log counts are final.
    steps.push_back({{"send", active("L2", "")}});
    script(nlohmann::json{{"steps", steps}}.dump());

    test::LogCapture log;
    auto client = make_client();
    async::block_on(CoordinatorClient::start(client));
    ASSERT_TRUE(eventually([&] { return async::block_on(client->sessions->lock())->count("L2") == 1; }));
    EXPECT_EQ(async::block_on(client->sessions->lock())->count("L1"), 0u) << "the overlong frame is skipped";
    // Three broken frames and the overlong one; the next two checks split the four by reason.
    EXPECT_EQ(log.count("failed to handle WSS message"), 4u) << log.lines();
    EXPECT_EQ(log.count("bad frame: invalid JSON: syntax error at byte"), 3u) << log.lines();
    EXPECT_EQ(log.count("longer than the limit of " + std::to_string(kMaxFrameBytes)), 1u) << log.lines();
    EXPECT_EQ(log.count("SECRET"), 0u) << log.lines();
    for (auto& [e, p] : rec.copy()) EXPECT_NE(e, "coordinator:disconnected");
    async::block_on(client->stop());
}

// The application's end stops the loop for certain, even while a session
// start holds the slot, and nothing starts it again.
TEST_F(PushLoopTest, EndingTheSlotEndsTheLoopWhileItsLockIsHeld) {
    auto slot = std::make_unique<CoordinatorSlot>();
    auto client = make_client();
    *async::block_on(slot->client.lock()) = client;
    async::block_on(CoordinatorClient::start(client));
    ASSERT_TRUE(eventually([&] { return count("coordinator:connected", nullptr) == 1; }));

    std::thread ending;
    {
        // Plays a session start that holds the slot's lock while another thread ends the slot. The
        // short sleep lets that thread reach end_blocking before the lock is released.
        auto held = async::block_on(slot->client.lock());
        ending = std::thread([&] { slot->end_blocking(); });
        std::this_thread::sleep_for(50ms);
    }
    // Joined only after the block has released the lock, so end_blocking may wait for it without
    // hanging the test.
    ending.join();
    EXPECT_TRUE(slot->ended());
    EXPECT_TRUE(eventually([&] { return connections()[0]["closedBy"] == "client"; }));

    // The test still holds the client, so it can try a restart, which must do nothing after the
    // end.
    async::block_on(CoordinatorClient::start(client));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(connections().size(), 1u) << "an ended client starts no loop";
    slot.reset();
}


// A revoked device signs in again under a new id: the slot's client is
// replaced, the channel uses the new id and is not revoked again.
TEST_F(PushLoopTest, NewPairingAfter4403UsesTheNewDeviceId) {
    test::ScopedEnv backend("VITE_BACKEND_URL", peer->url());
    test::ScopedEnv provider("VITE_KEYCLOAK_URL", peer->url());
    app::Services services(*h.app, test::platform_doubles(store), {.push = timings});
    test::AuthSessionPeer::seed(*services.auth, auth::SessionTokens{"tok+/=en", "refresh", INT64_MAX});
    auto slot = services.push;
    script(R"({"steps":[{"await":2},{"close":4403}]})");
    async::block_on(app::ensure_coordinator_started(services, kDevice));
    ASSERT_TRUE(eventually([&] { return count("auth:reauth_required", "device_revoked") == 1; }));

    const Uuid fresh = *Uuid::parse("11111111-2222-4333-8444-555555555555");
    *async::block_on(services.device_ids->id.lock()) = fresh;
    async::block_on(app::ensure_coordinator_started(services, fresh));
    ASSERT_TRUE(eventually([&] {
        auto c = connections();
        return c.size() == 2 && c[1]["frames"].size() >= 2;
    }));
    auto second = connections()[1];
    EXPECT_EQ(second["url"], "/ws?token=tok%2B%2F%3Den&deviceId=" + fresh.to_string());
    EXPECT_EQ(nlohmann::json::parse(second["frames"][0].get<std::string>())["channel"], "device:" + fresh.to_string());
    auto client = *async::block_on(slot->client.lock());
    ASSERT_TRUE(client);
    EXPECT_EQ(client->device_id, fresh);

    // Signing in again with the same id keeps the client and its task.
    async::block_on(app::ensure_coordinator_started(services, fresh));
    EXPECT_EQ(*async::block_on(slot->client.lock()), client);
    EXPECT_EQ(connections().size(), 2u);
    EXPECT_EQ(count("auth:reauth_required", "device_revoked"), 1u) << "no second revocation, no re-pair loop";
    async::block_on(client->stop());
}

}  // namespace
}  // namespace tavrin::push
