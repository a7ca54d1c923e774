// Joining and leaving the lesson's room, the connection generation and the
// end of a connection.
#include <gtest/gtest.h>

#include <future>

#include "doubles.h"
#include "support/log_capture.h"
#include "support/eventually.h"

namespace tavrin::room {
namespace {

using test::LogCapture;
using testing::Harness;
using testing::messages_of;
using tavrin::test::eventually;

// Blocks until the manager answers. The answers these tests meet are "none" outside a room,
// "connected", and "busy" while another operation holds the room.
std::string state_of(Harness& h) { return async::block_on(h.manager->connection_state()); }
// Empty when no lesson is joined.
std::optional<std::string> joined(Harness& h) { return async::block_on(h.manager->session_id()); }

// Joining connects and reports the display but publishes nothing, since consent is not active. The
// status is the first numbered message of the connection, hence seq 1, and the clock double
// supplies its fixed time.
TEST(Join, ConnectsWithoutPublishingAndAnnouncesItsStatus) {
    Harness h;
    LogCapture log;
    EXPECT_EQ(state_of(h), "none");
    ASSERT_TRUE(h.join("lesson-1").ok());

    EXPECT_EQ(state_of(h), "connected");
    EXPECT_EQ(joined(h), "lesson-1");
    EXPECT_EQ(h.manager->generation(), 1u);
    EXPECT_EQ(h.manager->current_display(), testing::test_display());
    auto& room = h.client->room(0)->inner();
    EXPECT_TRUE(room.publish_requests().empty());
    const auto status = messages_of(room, "control_status");
    // Has to be an ASSERT: status[0] would read past the end of an empty vector.
    ASSERT_EQ(status.size(), 1u);
    // The second literal needs the j delimiter because its text contains a closing bracket
    // followed by a quote, after "główny", which would end a plain raw string early.
    EXPECT_EQ(status[0],
              R"({"t":"control_status","active":false,"screenWidth":1920,"screenHeight":1080,)"
              R"j("display":"Ekran 1 — 1920×1080 (główny)","framesCaptured":0,"seq":1,"ts":1700000000000})j");
    EXPECT_EQ(room.sent_data().at(0).kind, livekit::DataKind::Reliable);
    EXPECT_FALSE(room.sent_data().at(0).topic.has_value());
    EXPECT_EQ(log.count("joining LiveKit room (no publish yet)"), 1u);
    EXPECT_EQ(log.count("room-token"), 0u) << "the token is never logged";
}

// A connection that is still recovering counts as joined, so a second join leaves it alone and
// does not replace it. The repeated call also reports success.
TEST(Join, SameLessonStillConnectedIsANoop) {
    for (auto state : {livekit::ConnectionState::Connected, livekit::ConnectionState::Reconnecting}) {
        SCOPED_TRACE(std::string(livekit::to_string(state)));
        Harness h;
        ASSERT_TRUE(h.join("lesson-1").ok());
        // Set on the double directly, without a disconnect event, so the second join has to ask
        // the room for its state.
        h.client->room(0)->inner().set_connection_state(state);
        LogCapture log;
        ASSERT_TRUE(h.join("lesson-1").ok());
        EXPECT_EQ(h.client->connects(), 1u);
        EXPECT_EQ(log.count("join: już połączony — noop"), 1u);
        EXPECT_FALSE(h.client->room(0)->inner().closed());
    }
}

// Being in the same lesson is not enough to skip the connect. The dead room is closed first,
// through the same path as a change of lesson, which is why the log speaks of changing rooms. The
// new connection gets generation 2.
TEST(Join, SameLessonDisconnectedConnectsAgain) {
    Harness h;
    ASSERT_TRUE(h.join("lesson-1").ok());
    h.client->room(0)->inner().set_connection_state(livekit::ConnectionState::Disconnected);
    LogCapture log;
    ASSERT_TRUE(h.join("lesson-1").ok());
    EXPECT_EQ(h.client->connects(), 2u);
    EXPECT_TRUE(h.client->room(0)->inner().closed());
    EXPECT_EQ(log.count("join: zmiana pokoju — zamykam poprzedni"), 1u);
    EXPECT_EQ(state_of(h), "connected");
    EXPECT_EQ(h.manager->generation(), 2u);
}

// With if_free a join yields to a lesson that is already joined and still returns ok, so a caller
// cannot take ok as proof of being in the lesson it asked for; session_id() tells. The log names
// both lessons.
TEST(Join, IfFreeKeepsTheRoomOfAnotherLesson) {
    Harness h;
    LogCapture log;
    ASSERT_TRUE(h.join("lesson-1", /*if_free=*/true).ok()) << "no lesson joined: joins";
    ASSERT_TRUE(h.join("lesson-2", /*if_free=*/true).ok());
    EXPECT_EQ(h.client->connects(), 1u);
    EXPECT_EQ(joined(h), "lesson-1");
    EXPECT_EQ(log.count("join(if_free): jesteśmy w innej lekcji"), 1u);
    EXPECT_EQ(log.count(R"(pushed="lesson-2")"), 1u);
    EXPECT_EQ(log.count(R"(joined="lesson-1")"), 1u);

    ASSERT_TRUE(h.join("lesson-2").ok()) << "without the policy the room changes";
    EXPECT_EQ(joined(h), "lesson-2");
    EXPECT_TRUE(h.client->room(0)->inner().closed());
}

// The old room is closed before the new connect is tried, so a failure cannot fall back to
// lesson-1 and leaves no lesson joined. The generation stays at 1 because the failed attempt is
// not counted.
TEST(Join, FailedConnectAfterLeavingEndsOutOfAnyRoom) {
    Harness h;
    ASSERT_TRUE(h.join("lesson-1").ok());
    h.client->fail_next_connect("signal failure");
    Status failed = h.join("lesson-2");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text(), "Room::connect: signal failure");
    EXPECT_EQ(state_of(h), "none");
    EXPECT_EQ(joined(h), std::nullopt);
    EXPECT_TRUE(h.client->room(0)->inner().closed());
    EXPECT_EQ(h.manager->generation(), 1u);
}

// The join itself resumes the share, so sharing() can be read right after it without waiting.
// Active consent for a different lesson has no effect on the join.
TEST(Join, ResumesTheShareOnlyForTheLessonOfTheActiveConsent) {
    {
        // Each half has its own harness, so consent and publications of one cannot leak into the
        // other.
        Harness h;
        h.consent->activate("lesson-1");
        LogCapture log;
        ASSERT_TRUE(h.join("lesson-1").ok());
        EXPECT_TRUE(h.sharing());
        EXPECT_EQ(log.count("join: zgoda nalezy do tej lekcji — wznawiam udostepnianie ekranu"), 1u);
    }
    {
        Harness h;
        h.consent->activate("lesson-other");
        ASSERT_TRUE(h.join("lesson-1").ok());
        EXPECT_FALSE(h.sharing());
        EXPECT_TRUE(h.client->room(0)->inner().publish_requests().empty());
    }
}

TEST(Join, AFailedResumeStillJoins) {
    Harness h;
    h.consent->activate("lesson-1");
    // Three failures use up all the attempts a start makes; with fewer, a retry would succeed and
    // the share would resume.
    h.capturer->fail_next_starts({"a", "b", "c"});
    LogCapture log;
    ASSERT_TRUE(h.join("lesson-1").ok());
    EXPECT_FALSE(h.sharing());
    EXPECT_EQ(joined(h), "lesson-1");
    EXPECT_EQ(log.count("join: wznowienie ekranu nieudane"), 1u);
}

// Whichever thread comes second has to wait for the first and then find its connection, which
// makes it a noop. If the two checked before either had connected, there would be two connects.
TEST(Join, TwoJoinsOfOneLessonMakeOneConnection) {
    Harness h;
    // std::launch::async forces a separate thread. Under the default policy the call could be
    // deferred until get(), and the joins would run one after the other.
    auto first = std::async(std::launch::async, [&] { return h.join("lesson-1"); });
    auto second = std::async(std::launch::async, [&] { return h.join("lesson-1"); });
    EXPECT_TRUE(first.get().ok());
    EXPECT_TRUE(second.get().ok());
    EXPECT_EQ(h.client->connects(), 1u);
}

// Leaving does not change the number, and neither does it reset it: connect gives 1, leave keeps
// 1, and the next two connects give 2 and 3.
TEST(Join, GenerationCountsEveryConnect) {
    Harness h;
    ASSERT_TRUE(h.join("lesson-1").ok());
    async::block_on(h.manager->leave());
    ASSERT_TRUE(h.join("lesson-2").ok());
    ASSERT_TRUE(h.join("lesson-3").ok());
    EXPECT_EQ(h.manager->generation(), 3u);
}

// The room is what is optional here: its log line is skipped without one, while each call still
// reports to the consent double that sharing is off.
TEST(Leave, NotInARoomIsHarmless) {
    Harness h;
    LogCapture log;
    async::block_on(h.manager->leave());
    async::block_on(h.manager->leave());
    EXPECT_EQ(log.count("leaving LiveKit room"), 0u);
    EXPECT_EQ(joined(h), std::nullopt);
    EXPECT_EQ(h.consent->sharing_events(), (std::vector<bool>{false, false})) << "the stop still runs every step";
}

// leave() finishes the whole teardown before it returns, so the state is checked without waiting.
TEST(Leave, ClosesTheRoomAndStopsSharing) {
    Harness h;
    h.share();
    LogCapture log;
    async::block_on(h.manager->leave());
    EXPECT_TRUE(h.client->room(0)->inner().closed());
    EXPECT_FALSE(h.sharing());
    EXPECT_EQ(joined(h), std::nullopt);
    EXPECT_EQ(state_of(h), "none");
    EXPECT_EQ(log.count("leaving LiveKit room"), 1u);
}

// The end of some other session must not throw the user out of the current lesson, so the given id
// is compared with the joined one first. The call is silent towards its caller; the log records
// both ids.
TEST(Leave, IfCurrentLeavesOnlyTheJoinedLesson) {
    Harness h;
    ASSERT_TRUE(h.join("lesson-1").ok());
    LogCapture log;
    async::block_on(h.manager->leave_if_current("lesson-9"));
    EXPECT_EQ(joined(h), "lesson-1");
    EXPECT_FALSE(h.client->room(0)->inner().closed());
    EXPECT_EQ(log.count("leave_session: zakończona sesja to nie ta, w której jesteśmy — zostaję"), 1u);
    EXPECT_EQ(log.count(R"(ended="lesson-9")"), 1u);
    EXPECT_EQ(log.count(R"(joined="lesson-1")"), 1u);

    async::block_on(h.manager->leave_if_current("lesson-1"));
    EXPECT_EQ(joined(h), std::nullopt);
    EXPECT_TRUE(h.client->room(0)->inner().closed());
}

// A question about the state must not wait for a slow publish, so it answers "busy" while the room
// is held. The held publish is not in the list of requests yet, so the count is still 1 here and
// becomes 2 after the release.
TEST(ConnectionState, BusyWhileARepublishHoldsTheRoom) {
    Harness h;
    h.share();
    auto room = h.client->room(0);
    room->hold_publish(true);
    auto republish = std::async(std::launch::async, [&] { async::block_on(h.manager->set_quality(2)); });
    EXPECT_TRUE(eventually([&] { return room->inner().publish_requests().size() == 1 && state_of(h) == "busy"; }));
    // Has to come before get(), which would otherwise wait for a publish that cannot finish.
    room->hold_publish(false);
    republish.get();
    EXPECT_EQ(state_of(h), "connected");
    EXPECT_EQ(room->inner().publish_requests().size(), 2u);
}

TEST(Disconnect, OfTheCurrentConnectionLeaves) {
    Harness h;
    h.share();
    LogCapture log;
    h.client->room(0)->inner().server_disconnect(livekit::DisconnectReason::ParticipantRemoved);
    // The loop's end is logged after its cleanup, so once this line is there the state below can
    // be read directly.
    EXPECT_TRUE(eventually([&] { return log.count("event loop ended") == 1; }));
    EXPECT_EQ(log.count("Room disconnected — czyszczę stan, reconciler dołączy ponownie"), 1u);
    EXPECT_EQ(log.count(R"(reason="participant_removed")"), 1u);
    EXPECT_EQ(joined(h), std::nullopt);
    EXPECT_EQ(state_of(h), "none");
    EXPECT_FALSE(h.sharing());
    EXPECT_EQ(h.input->end_sessions(), 1);
}

// The end of a closed connection may be handled long after the next join. The handler then has to
// see that its connection is no longer the current one, or it would clear the state of lesson-2.
TEST(Disconnect, OfAnOldConnectionNeverTouchesTheNewRoom) {
    Harness h;
    h.client->hold_new_rooms(true);
    ASSERT_TRUE(h.join("lesson-1").ok());
    // The hold applies to rooms made while it is set: room 0 keeps its events back, while room 1
    // delivers them as usual.
    h.client->hold_new_rooms(false);
    ASSERT_TRUE(h.join("lesson-2").ok());  // closes the first room: its Disconnected waits
    LogCapture log;
    h.client->room(0)->hold_events(false);
    EXPECT_TRUE(eventually([&] { return log.count("event loop ended") == 1; }));
    EXPECT_EQ(log.count("Room disconnected — to polaczenie jest juz nieaktualne, nie sprzatam"), 1u);
    // Part of the line the cleanup of a current connection logs, as in the test above, so zero
    // shows that path was not taken.
    EXPECT_EQ(log.count("czyszczę stan"), 0u);
    EXPECT_EQ(joined(h), "lesson-2");
    EXPECT_EQ(state_of(h), "connected");
    EXPECT_FALSE(h.client->room(1)->inner().closed());
}

// Logout closes the session gate before it leaves the room: no join of the
// ended session takes a room, wherever it was when the gate closed.
TEST(JoinAfterLogout, IsRefusedOnEntryAndInLineAndAfterTheConnect) {
    {
        SCOPED_TRACE("asked after the gate closed");
        Harness h;
        h.gate->end_begins();
        LogCapture log;
        ASSERT_TRUE(h.join("lesson-1").ok());
        EXPECT_EQ(h.client->connects(), 0u);
        EXPECT_EQ(log.count("join: sesja ucznia zakończona (wylogowanie) — nie dołączam"), 1u);
        h.gate->end_finished();
        EXPECT_EQ(h.client->connects(), 0u) << "the end of the logout reopens nothing";
    }
    {
        SCOPED_TRACE("the gate closes while connecting, and a second join waits in line");
        Harness h;
        h.client->hold_connects(true);
        auto first = std::async(std::launch::async, [&] { return h.join("lesson-1"); });
        ASSERT_TRUE(eventually([&] { return h.client->connects() == 1; }));
        auto queued = std::async(std::launch::async, [&] { return h.join("lesson-2"); });
        ASSERT_TRUE(eventually([&] { return h.manager->joins_in_line() == 1; }));
        h.gate->end_begins();
        async::block_on(h.manager->leave());  // logout's leave: nothing stored yet
        h.gate->end_finished();
        ASSERT_TRUE(h.gate->open()) << "a new sign-in does not revive the old session's joins";
        h.client->hold_connects(false);
        EXPECT_TRUE(first.get().ok());
        EXPECT_TRUE(queued.get().ok());
        EXPECT_EQ(h.client->connects(), 1u) << "the queued join never connected";
        EXPECT_TRUE(h.client->room(0)->inner().closed()) << "the room connected meanwhile is closed";
        EXPECT_EQ(joined(h), std::nullopt);
        EXPECT_EQ(state_of(h), "none");
        ASSERT_TRUE(h.join("lesson-3").ok()) << "the new session joins";
        EXPECT_EQ(joined(h), "lesson-3");
    }
}

}  // namespace
}  // namespace tavrin::room
