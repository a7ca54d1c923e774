// The active lessons against the fake platform's list on loopback: the
// cache, the two-miss rule with its event order, unreadable lists, listing,
// joining and leaving, and the poll's back-off.
#include <gtest/gtest.h>

#include <mutex>

#include "auth/test_app.h"
#include "lessons/active_lessons.h"
#include "lessons/cache.h"
#include "lib/async/block_on.h"
#include "lib/http/client.h"
#include "support/auth_session.h"
#include "push/client.h"
#include "push/coordinator_slot.h"
#include "support/fake_platform.h"

namespace tavrin::lessons {
namespace {

using namespace std::chrono_literals;
const std::string kPeers = TAVRIN_PEERS_DIR;
const Uuid kDevice = *Uuid::parse("0f0e0d0c-0b0a-4908-8706-050403020100");

// One list entry with every member the reader requires. Tests alter or remove a single member to
// see how the list is then treated.
nlohmann::json listed(const std::string& id, const std::string& name = "Lekcja") {
    return {{"sessionId", id},         {"lessonName", name},     {"roomName", "room-" + name},
            {"livekitUrl", "wss://m"}, {"livekitToken", "ROOMTOKEN"}, {"livekitExp", 1700000000},
            {"participantIdentity", "p"}};
}

// One fake platform process serves the whole suite, while each test builds its own app, session
// and cache. The tests therefore rely on the reset in SetUp() to drop the requests recorded for
// earlier ones.
class ActiveLessonsTest : public ::testing::Test {
protected:
    static inline std::unique_ptr<test::NodePeer> peer;
    static void SetUpTestSuite() { peer = test::start_fake_platform(kPeers); }
    static void TearDownTestSuite() { peer.reset(); }

    void SetUp() override {
        if (!peer || peer->port() == 0) GTEST_SKIP() << test::kNoFakePlatform;
        admin("POST", "/__admin/reset", "");
        backend = std::make_unique<test::ScopedEnv>("VITE_BACKEND_URL", peer->url());
        auto store = std::make_shared<platform::fake::MemoryCredentialStore>();
        // The session is seeded directly, so no sign-in takes place. The expiry lies 3600 past the
        // fake clock, which keeps the access token current whatever the real time is.
        auth = test::make_auth("http://127.0.0.1:1", store, clock.fn());
        test::AuthSessionPeer::seed(*auth, auth::SessionTokens{"access", "refresh", *clock.now + 3600});
        ids = std::make_shared<push::DeviceIdState>(kDevice);
        slot = std::make_shared<push::CoordinatorSlot>();
        // The tests use this client for its sessions map, the cache that cached() reads and push()
        // fills; none of them starts a connection.
        client = std::make_shared<push::CoordinatorClient>(*h.app, "ws://127.0.0.1:1/ws", auth, ids, kDevice);
        // ActiveLessons receives the slot and not the client, so a test can take the client away
        // later by emptying the slot.
        lessons = std::make_unique<ActiveLessons>(*h.app, auth, ids, slot);
        *async::block_on(slot->client.lock()) = client;
        // All three events go into one vector, which lets a test check their order across
        // different names.
        for (const char* e : {"desktop:join_session_requested", "desktop:leave_session_requested",
                              "coordinator:session_ended"}) {
            h.app->listen(e, [this, e](const shell::json& p) {
                std::lock_guard l(mutex);
                events.emplace_back(e, p);
            });
        }
    }

    std::string admin(const std::string& method, const std::string& path, const std::string& body) {
        return test::admin_call(*peer, method, path, body);
    }
    // Scripts a single answer to the list request. Each reconcile() in the tests below has its own
    // reply set just before it.
    void reply(int status, const std::string& body) {
        nlohmann::json s = {{"method", "GET"},
                            {"path", "/api/v1/lessons/active-for-desktop"},
                            {"replies", nlohmann::json::array({{{"status", status}, {"body", body}}})}};
        admin("POST", "/__admin/script", s.dump());
    }
    void list(const std::vector<nlohmann::json>& lessons) { reply(200, nlohmann::json(lessons).dump()); }
    // Blocks until the pass is over, so the cache and the events can be checked right after it
    // without waiting.
    bool reconcile() { return async::block_on(lessons->reconcile()); }
    // The ids come in the map's order, not in order of arrival: "aaaa…", "bbbb…", then "pushed-1",
    // although that one went in first.
    std::vector<std::string> cached() {
        std::vector<std::string> ids;
        for (auto& [id, r] : *async::block_on(client->sessions->lock())) ids.push_back(id);
        return ids;
    }
    // Puts a lesson into the cache without any list naming it. Such an id need not be a UUID,
    // whereas one in a list must be.
    void push(const std::string& id) {
        ActiveDesktopSessionDto r{id, "pushed", "room", "wss://m", "ROOMTOKEN", 1, "p"};
        (void)session_cache_insert(*async::block_on(client->sessions->lock()), id, r);
    }
    // Empties the record as it returns it, so each check sees only what happened since the
    // previous call.
    std::vector<std::pair<std::string, shell::json>> take_events() {
        std::lock_guard l(mutex);
        return std::exchange(events, {});
    }

    // Declared first and so destroyed last: the client and the lessons are built on the harness's
    // app, and auth on this clock's function.
    test::AppHarness h;
    test::FakeClock clock;
    std::unique_ptr<test::ScopedEnv> backend;
    std::shared_ptr<auth::AuthService> auth;
    std::shared_ptr<push::DeviceIdState> ids;
    std::shared_ptr<push::CoordinatorSlot> slot;
    std::shared_ptr<push::CoordinatorClient> client;
    std::unique_ptr<ActiveLessons> lessons;
    std::mutex mutex;
    std::vector<std::pair<std::string, shell::json>> events;
};

using Events = std::vector<std::pair<std::string, shell::json>>;

// Misses are counted per lesson over five lists: {a, b}, {b}, {}, {b}, {}. The pushed lesson is
// absent from lists one and two and ends at the second; a is absent from two and three and ends at
// the third. b is absent from three and five, with a sighting in between, and stays.
TEST_F(ActiveLessonsTest, TwoMissesEndALessonAfterTheJoinRequest) {
    const std::string a = "aaaaaaaa-0000-4000-8000-000000000001", b = "bbbbbbbb-0000-4000-8000-000000000002";
    push("pushed-1");
    list({listed(a, "A"), listed(b, "B")});
    ASSERT_TRUE(reconcile());
    EXPECT_EQ(cached(), (std::vector<std::string>{a, b, "pushed-1"}));
    auto first = take_events();
    ASSERT_EQ(first.size(), 1u) << "only the first listed lesson is asked for";
    EXPECT_EQ(first[0].first, "desktop:join_session_requested");
    EXPECT_EQ(first[0].second["sessionId"], a);
    EXPECT_FALSE(first[0].second.contains("joinPolicy"));

    // b stays listed; the pushed lesson misses its second list and ends.
    list({listed(b, "B")});
    ASSERT_TRUE(reconcile());
    EXPECT_EQ(cached(), (std::vector<std::string>{a, b}));
    auto second = take_events();
    ASSERT_EQ(second.size(), 3u);
    // b was cached a pass earlier and is still asked for, as the first entry of this list. The
    // join request comes before the events of the lesson that ends.
    EXPECT_EQ(second[0].first, "desktop:join_session_requested");
    EXPECT_EQ(second[0].second["sessionId"], b);
    // The two payloads differ in form: the ended event carries an object with the id, the leave
    // request the bare id string.
    EXPECT_EQ(second[1], (Events::value_type{"coordinator:session_ended", {{"sessionId", "pushed-1"}}}));
    EXPECT_EQ(second[2], (Events::value_type{"desktop:leave_session_requested", "pushed-1"}));

    // a's first miss was the list before; an empty list ends it, b only misses once.
    list({});
    ASSERT_TRUE(reconcile());
    EXPECT_EQ(cached(), (std::vector<std::string>{b}));
    EXPECT_EQ(take_events(), (Events{{"coordinator:session_ended", {{"sessionId", a}}},
                                     {"desktop:leave_session_requested", a}}));
    // Listed again before its second miss: counting starts over.
    list({listed(b, "B")});
    ASSERT_TRUE(reconcile());
    list({});
    ASSERT_TRUE(reconcile());
    // Had the count not started over, this would be b's second miss and the cache would be empty.
    EXPECT_EQ(cached(), (std::vector<std::string>{b}));
}

// Each case spoils one thing in an otherwise acceptable answer. The same entry is accepted
// unchanged at the end, so it is the spoiled part that causes the refusal.
TEST_F(ActiveLessonsTest, UnreadableOrRefusedListsChangeNothing) {
    const std::string id = "cccccccc-0000-4000-8000-000000000003";
    // A discarded JSON value serves as the marker for removing the member instead of setting it.
    auto with = [&](const char* member, nlohmann::json value) {
        auto e = listed(id);
        if (value.is_discarded()) e.erase(member);
        else e[member] = value;
        return nlohmann::json::array({e}).dump();
    };
    // Two bodies are written by hand because a JSON object cannot produce them: dump() would write
    // 1e3 as 1000.0, and an object holds one value per name. 9223372036854775808 is one above the
    // largest signed 64-bit number. The 500 answer has a readable empty list as its body, so only
    // its status can refuse it.
    struct Case {
        const char* name;
        int status;
        std::string body;
    } cases[] = {
        {"id not a UUID", 200, with("sessionId", "lesson-3")},
        {"member missing", 200, with("roomName", nlohmann::json::value_t::discarded)},
        {"exp with a fraction", 200, with("livekitExp", 1.5)},
        {"exp with an exponent", 200, R"([{"sessionId":")" + id + R"(","lessonName":"x","roomName":"r","livekitUrl":"u","livekitToken":"t","livekitExp":1e3,"participantIdentity":"p"}])"},
        {"exp above 64 bits", 200, with("livekitExp", 9223372036854775808ull)},
        {"not an array", 200, R"({"sessions":[]})"},
        {"duplicate member", 200, R"([{"sessionId":")" + id + R"(","sessionId":")" + id + R"(","lessonName":"x","roomName":"r","livekitUrl":"u","livekitToken":"t","livekitExp":1,"participantIdentity":"p"}])"},
        {"204 without body", 204, ""},
        {"server error", 500, "[]"},
    };
    // This lesson appears in none of the answers, so a wrongly counted miss would end it by the
    // second case.
    push("pushed-2");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reply(c.status, c.body);
        EXPECT_FALSE(reconcile());
        EXPECT_EQ(cached(), std::vector<std::string>{"pushed-2"});
        EXPECT_TRUE(take_events().empty());
    }
    // Had the failures counted as misses, this list would end the pushed lesson.
    list({listed(id)});
    ASSERT_TRUE(reconcile());
    EXPECT_EQ(cached(), (std::vector<std::string>{id, "pushed-2"}));
}

// Unknown members are ignored, a negative expiry is kept as it is, and an id in capitals is cached
// in lower case.
TEST_F(ActiveLessonsTest, ListIsReadLeniently) {
    auto e = listed("DDDDDDDD-0000-4000-8000-00000000000D");
    e["extra"] = {{"nested", true}};
    e["livekitExp"] = -5;
    list({e});
    ASSERT_TRUE(reconcile());
    // The guard holds the cache's lock to the end of the test, so calling cached() after this line
    // would block.
    auto map = async::block_on(client->sessions->lock());
    ASSERT_EQ(map->count("dddddddd-0000-4000-8000-00000000000d"), 1u);
    EXPECT_EQ(map->begin()->second.livekitExp, -5);

    auto requests = nlohmann::json::parse(admin("GET", "/__admin/requests", ""));
    // The scripting calls under /__admin are not recorded, which leaves the one list request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["path"], "/api/v1/lessons/active-for-desktop");
    EXPECT_EQ(requests[0]["headers"]["x-tavrin-device-id"], kDevice.to_string());
    EXPECT_EQ(requests[0]["headers"]["authorization"], "Bearer access");
}

TEST_F(ActiveLessonsTest, NothingToDoCountsAsSuccess) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"no client", [&] { async::block_on(slot->client.lock())->reset(); }},
        {"no device id", [&] { async::block_on(ids->id.lock())->reset(); }},
        {"signed out", [&] { test::AuthSessionPeer::drop_tokens(*auth); }},
    };
    // The scripted list offers a lesson, so a join request would appear among the events if the
    // pass acted on it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        list({listed("eeeeeeee-0000-4000-8000-00000000000e")});
        EXPECT_TRUE(reconcile());
        EXPECT_TRUE(take_events().empty());
    }
}

TEST_F(ActiveLessonsTest, ListJoinAndLeave) {
    const std::string id = "ffffffff-0000-4000-8000-00000000000f";
    list({listed(id, "Fizyka")});
    // Listing also fills the cache: the join below finds the lesson although reconcile() was never
    // called. Events raised by listing are then discarded.
    auto listed_now = async::block_on(lessons->listed());
    ASSERT_EQ(listed_now.size(), 1u);
    EXPECT_EQ(listed_now[0].lessonName, "Fizyka");
    take_events();

    // The join looks the id up as text. Lists are cached in lower case, so the same UUID in
    // capitals is not found, and the error repeats it as given.
    struct Case {
        const char* name;
        std::string id;
        std::string error;  // empty: success
    } cases[] = {
        {"cached", id, ""},
        {"other text form", "FFFFFFFF-0000-4000-8000-00000000000F",
         "session FFFFFFFF-0000-4000-8000-00000000000F not found in cache"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = async::block_on(lessons->request_join(c.id));
        if (c.error.empty()) {
            ASSERT_TRUE(r.ok()) << r.error().text();
            auto e = take_events();
            ASSERT_EQ(e.size(), 1u);
            EXPECT_EQ(e[0].second["livekitToken"], "ROOMTOKEN");
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().text(), c.error);
        }
    }
    // Leaving checks no cache: the id "any" was never listed, yet the event goes out.
    lessons->request_leave("any");
    EXPECT_EQ(take_events(), (Events{{"desktop:leave_session_requested", "any"}}));

    // The lesson is still in the client's own cache, so the error comes from the empty slot.
    // Listing has no error to give and returns nothing instead.
    async::block_on(slot->client.lock())->reset();
    auto none = async::block_on(lessons->request_join(id));
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().text(), "coordinator not started");
    EXPECT_TRUE(async::block_on(lessons->listed()).empty());
}

// From 60 ms, failures give 120, 240, then 300 in place of 480, and 300 again. A success returns
// to 60 at once, and the next failure starts again at 120.
TEST(PollWait, DoublesAfterFailuresUpToTheCapAndResetsOnSuccess) {
    const PollWaits waits{60ms, 300ms};
    const bool results[] = {false, false, false, false, true, false};
    const std::chrono::milliseconds expected[] = {120ms, 240ms, 300ms, 300ms, 60ms, 120ms};
    // Each result is fed back in as the current wait, so the function needs no memory of earlier
    // failures.
    auto wait = waits.normal;
    for (std::size_t i = 0; i < std::size(results); ++i) {
        SCOPED_TRACE(i);
        wait = next_poll_wait(wait, results[i], waits);
        EXPECT_EQ(wait, expected[i]);
    }
}

}  // namespace
}  // namespace tavrin::lessons
