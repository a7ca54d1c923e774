// One push frame at a time through handle_text: de-duplication, channel
// filter, pong, lesson cache and the events it leads to.
#include <gtest/gtest.h>

#include <mutex>

#include "auth/test_app.h"
#include "push/incoming.h"
#include "lib/async/block_on.h"

namespace tavrin::push {
namespace {

const Uuid kDevice = *Uuid::parse("0f0e0d0c-0b0a-4908-8706-050403020100");
// Frames are accepted only on this channel, which is also the default of the message helper below.
const std::string kChannel = "device:" + kDevice.to_string();

nlohmann::json ended(const std::string& lesson) { return {{"lessonId", lesson}}; }

// ROOMTOKEN is the marker the tests look for: it must reach the cache and the event, and must not
// show up in an error.
nlohmann::json active(const std::string& lesson, const std::string& name) {
    return {{"lessonId", lesson}, {"lessonName", name},  {"roomName", "room"}, {"wsUrl", "wss://media"},
            {"token", "ROOMTOKEN"}, {"expiresAt", 99}, {"participantIdentity", "p1"}};
}

// A message frame; members given as null are left out.
std::string message(const std::string& type, const nlohmann::json& payload, nlohmann::json event_id = nullptr,
                    nlohmann::json aggregate = nullptr, nlohmann::json version = nullptr,
                    nlohmann::json channel = kChannel) {
    // seq is the same in all frames made here, and frames without an id are still handled again,
    // so de-duplication rests on event_id and on the aggregate's version.
    nlohmann::json m = {{"op", "message"}, {"type", type}, {"payload", payload}, {"seq", 1}};
    if (!channel.is_null()) m["channel"] = channel;
    if (!event_id.is_null()) m["event_id"] = event_id;
    if (!aggregate.is_null()) m["aggregate_id"] = aggregate;
    if (!version.is_null()) m["aggregate_version"] = version;
    return m.dump();
}

// Feeds single frames to handle_text and records what comes out: events through the application's
// listeners, pongs through a fake sender. Each test gets a new fixture, so the cache and the
// de-duplication state start empty.
class HandleTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* e : {"coordinator:session_active", "coordinator:session_ended"}) {
            // e is captured by value; it points to a string literal, so it stays valid after the
            // loop.
            h.app->listen(e, [this, e](const shell::json& p) {
                std::lock_guard l(mutex);
                events.emplace_back(e, p);
            });
        }
    }
    // Runs one frame to its end before returning. The context is built anew for each call, but
    // sessions and dedup are members of the fixture, so what one frame leaves behind affects the
    // next.
    Status handle(std::string text) {
        FrameContext ctx{*h.app, kDevice, sessions, [this](std::string t) -> async::Task<Status> {
                             // The pong is recorded even when the send is then reported as failed.
                             sent.push_back(std::move(t));
                             co_return pong_fails ? Status(Error("socket closed")) : Status{};
                         }};
        return async::block_on(handle_text(ctx, dedup, std::move(text)));
    }
    std::size_t event_count() {
        std::lock_guard l(mutex);
        return events.size();
    }

    test::AppHarness h;
    SharedSessions sessions = std::make_shared<async::AsyncLocked<lessons::SessionMap>>();
    FrameDedup dedup;
    std::vector<std::string> sent;
    bool pong_fails = false;
    std::mutex mutex;
    std::vector<std::pair<std::string, shell::json>> events;
};

TEST_F(HandleTextTest, DropsRepeatsOutdatedVersionsAndForeignChannels) {
    const std::string other = "device:" + Uuid::new_v4().to_string();
    // The steps share one de-duplication state, so their order matters. An id counts together with
    // its type: e1 is dropped for a second session_ended but handled for session_active. Versions
    // are kept per aggregate and only a lower one is dropped: after 7, version 6 of A is refused,
    // 7 again passes, and 6 of B passes. e2 first arrives on a foreign channel and is handled in
    // the last step, so the channel must be checked before the id is remembered.
    struct Step {
        const char* name;
        std::string text;
        bool handled;  // reached the application as an event
    } steps[] = {
        {"first event id", message("session_ended", ended("L"), "e1"), true},
        {"same id and type", message("session_ended", ended("L"), "e1"), false},
        {"same id, other type", message("session_active", active("L", "x"), "e1"), true},
        {"no event id", message("session_ended", ended("L")), true},
        {"no event id again", message("session_ended", ended("L")), true},
        {"version 5", message("session_ended", ended("L"), nullptr, "A", 5), true},
        {"version 7", message("session_ended", ended("L"), nullptr, "A", 7), true},
        {"version 6 after 7", message("session_ended", ended("L"), nullptr, "A", 6), false},
        {"version 7 again", message("session_ended", ended("L"), nullptr, "A", 7), true},
        {"other aggregate, version 6", message("session_ended", ended("L"), nullptr, "B", 6), true},
        {"version without aggregate id", message("session_ended", ended("L"), nullptr, nullptr, 1), true},
        {"another device's channel", message("session_ended", ended("L"), "e2", nullptr, nullptr, other), false},
        {"no channel", message("session_ended", ended("L"), "e3", nullptr, nullptr, nullptr), false},
        {"unknown type", message("lesson_moved", ended("L"), "e4"), false},
        {"unknown type's id counts", message("lesson_moved", ended("L"), "e4"), false},
        {"payload of the wrong shape", message("session_ended", {{"lessonId", 5}}, "e5"), false},
        {"foreign channel left no key", message("session_ended", ended("L"), "e2"), true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        const auto before = event_count();
        // A dropped frame is a success too, as are an unknown type and a payload of the wrong
        // shape. Only the number of events tells dropped from handled.
        EXPECT_TRUE(handle(s.text).ok());
        EXPECT_EQ(event_count() - before, s.handled ? 1u : 0u);
    }
}

TEST_F(HandleTextTest, EventIdWindowHoldsTheLast200) {
    auto frame = [](int i) { return message("session_ended", ended("L"), "e" + std::to_string(i)); };
    // Ids e0 to e199 fill the window of 200 exactly.
    for (int i = 0; i <= 199; ++i) ASSERT_TRUE(handle(frame(i)).ok());
    ASSERT_EQ(event_count(), 200u);
    // A refused repeat must not renew the place of e0. If it did, e200 would push out e1 instead,
    // and e0 would still be refused below.
    EXPECT_TRUE(handle(frame(0)).ok());
    EXPECT_EQ(event_count(), 200u) << "still inside the window";
    EXPECT_TRUE(handle(frame(200)).ok());  // pushes e0 out
    EXPECT_TRUE(handle(frame(0)).ok());
    EXPECT_EQ(event_count(), 202u) << "accepted again after 200 newer ids";
    // With e200 in, the window was e1 to e200. Accepting e0 again pushed out e1, so e2 is now the
    // oldest id still held, and this checks the exact edge.
    EXPECT_TRUE(handle(frame(2)).ok());
    EXPECT_EQ(event_count(), 202u) << "e2 is still among the last 200";
}

TEST_F(HandleTextTest, LessonCacheFollowsTheMessages) {
    ASSERT_TRUE(handle(message("session_active", active("L1", "Algebra"))).ok());
    // The frames have no event id, so the second one is no repeat; it replaces the cached lesson
    // instead of adding another.
    ASSERT_TRUE(handle(message("session_active", active("L1", "Geometria"))).ok());
    // The end of a lesson that was not cached leaves the cache alone but is still reported as an
    // event.
    ASSERT_TRUE(handle(message("session_ended", ended("never-cached"))).ok());
    {
        // The guard ends with this block. The session_ended frame below must change the same map,
        // so the lock has to be free by then.
        auto map = async::block_on(sessions->lock());
        ASSERT_EQ(map->size(), 1u);
        EXPECT_EQ(map->at("L1").lessonName, "Geometria");
        EXPECT_EQ(map->at("L1").livekitToken, "ROOMTOKEN");
    }
    ASSERT_EQ(events.size(), 3u);
    // Compared as text to pin the member order and the new names, for example wsUrl to livekitUrl
    // and expiresAt to livekitExp.
    EXPECT_EQ(events[1].second.dump(),
              R"({"sessionId":"L1","lessonName":"Geometria","roomName":"room","livekitUrl":"wss://media",)"
              R"("livekitToken":"ROOMTOKEN","livekitExp":99,"participantIdentity":"p1"})");
    EXPECT_EQ(events[2], (std::pair<std::string, shell::json>{"coordinator:session_ended", {{"sessionId", "never-cached"}}}));

    ASSERT_TRUE(handle(message("session_ended", ended("L1"))).ok());
    EXPECT_TRUE(async::block_on(sessions->lock())->empty());
}

TEST_F(HandleTextTest, PingIsAnsweredAndBrokenFramesAreErrorsWithoutSecrets) {
    ASSERT_TRUE(handle(R"({"op":"ping"})").ok());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], pong_frame());

    // From here the sender fails, and the error has to come back from handle_text with its prefix
    // instead of being swallowed.
    pong_fails = true;
    auto failed = handle(R"({"op":"ping"})");
    ASSERT_FALSE(failed.ok());
    // rfind with start 0 can match only at the beginning, so 0 means that the text starts with
    // this prefix.
    EXPECT_EQ(failed.error().text().rfind("send pong failed: ", 0), 0u) << failed.error().text();

    auto bad = handle(R"({"op":"message","payload":{"token":"ROOMTOKEN")");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().text().rfind("bad frame: ", 0), 0u);
    EXPECT_EQ(bad.error().chain().find("ROOMTOKEN"), std::string::npos) << bad.error().chain();
    EXPECT_EQ(event_count(), 0u);
}

// A frame that is not JSON may hold a room token under any spelling: its
// error names the kind and the position and quotes nothing.
TEST_F(HandleTextTest, BrokenFramesQuoteNoByteOfTheirText) {
    // Each text breaks the parser at a different point around the secret. The first spells the
    // member with an escape that decodes to token, so a filter searching the raw text for that
    // word would miss it. Others put the secret before the name, give no name, nest 600 arrays
    // deep or place an invalid byte right after the secret.
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"member spelled with an escape", R"({"op":"message","payload":{"\u0074oken":"SECRET1)"},
        {"secret before the member name", R"({"op":"message","payload":{"a":"SECRET2","token":)"},
        {"no member name at all", R"({"op":"message","payload":["SECRET3")"},
        {"bare secret", "SECRET4"},
        {"garbage after a whole frame", R"({"op":"ping"} SECRET5)"},
        {"upper-case member", R"({"op":"message","payload":{"TOKEN":"SECRET6",})"},
        {"secret inside deep nesting", std::string(600, '[') + R"("SECRET7")"},
        {"invalid UTF-8 next to it", "{\"op\":\"message\",\"payload\":{\"token\":\"SECRET8\xff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bad = handle(c.text);
        ASSERT_FALSE(bad.ok());
        const std::string said = bad.error().chain();
        EXPECT_EQ(said.rfind("bad frame: invalid JSON", 0), 0u) << said;
        // The secrets share the prefix SECRET, so one search covers the table, and the number
        // shows which one leaked.
        EXPECT_EQ(said.find("SECRET"), std::string::npos) << said;
        EXPECT_EQ(said.find("oken"), std::string::npos) << said;
    }
    EXPECT_EQ(event_count(), 0u);
}

}  // namespace
}  // namespace tavrin::push
