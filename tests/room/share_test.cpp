// The screen share: start with retries, the publication, stop, display
// switch, capture restart, quality changes and the check after a reconnect.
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
using namespace std::chrono_literals;

Result<ShareStart> start(Harness& h) { return async::block_on(h.manager->start_screen_share()); }
void stop(Harness& h) { async::block_on(h.manager->stop_screen_share()); }

// Status messages other than the pulse's.
std::size_t statuses(livekit::FakeRoom& room) {
    std::size_t n = 0;
    // Adds 1 for each message without the "hb" field, since the comparison gives a bool. Beats
    // come at their own pace and would make exact counts unreliable.
    for (auto& m : messages_of(room, "control_status")) n += m.find("\"hb\"") == std::string::npos;
    return n;
}

TEST(Share, PublishesTheScreenTrackAtTheQualityLevel) {
    struct Case {
        std::optional<QualityLevel> level;
        std::uint64_t bitrate;
        double framerate;
    };
    const Case cases[] = {{std::nullopt, 4'000'000, 20.0}, {0, 2'500'000, 15.0}, {2, 6'000'000, 24.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bitrate);
        Harness h;
        LogCapture log;
        if (c.level) async::block_on(h.manager->set_quality(*c.level));
        h.share();
        if (c.level) {
            EXPECT_EQ(log.count("quality set (will apply on next publish)"), 1u);
        }
        auto& room = h.client->room(0)->inner();
        ASSERT_EQ(room.publish_requests().size(), 1u);
        const auto options = room.publish_requests()[0];
        EXPECT_EQ(options.source, livekit::TrackSource::Screenshare);
        EXPECT_EQ(options.video_codec, livekit::VideoCodec::VP8);
        EXPECT_FALSE(options.simulcast);
        EXPECT_TRUE(options.dtx);
        EXPECT_TRUE(options.red);
        EXPECT_EQ(options.stream, "");
        EXPECT_FALSE(options.preconnect_buffer);
        EXPECT_EQ(options.video_encoding.max_bitrate, c.bitrate);
        EXPECT_EQ(options.video_encoding.max_framerate, c.framerate);
        ASSERT_EQ(room.local_publications().size(), 1u);
        EXPECT_EQ(room.local_publications()[0].name, "screen");
        EXPECT_EQ(h.client->sources().at(0)->width(), 1920u);
        EXPECT_EQ(h.capturer->last_fps(), 24u) << "the capture always runs at 24";
        EXPECT_EQ(h.consent->sharing_events(), (std::vector<bool>{true}));
        EXPECT_EQ(h.overlay_shows(), (std::vector<bool>{true}));
        EXPECT_EQ(statuses(room), 2u) << "one at join, one after publishing";
    }
}

// The second start reports success, so callers may start again without asking first whether a
// share is running.
TEST(Share, SecondStartWhilePublishingIsANoop) {
    Harness h;
    h.share();
    LogCapture log;
    EXPECT_TRUE(start(h).ok());
    EXPECT_EQ(log.count("start_screen_share: already publishing — noop"), 1u);
    EXPECT_EQ(h.client->room(0)->inner().publish_requests().size(), 1u);
}

TEST(Share, ThreeFailedCaptureStartsSendShareFailed) {
    Harness h;
    ASSERT_TRUE(h.join("lesson-1").ok());
    h.consent->activate("lesson-1");
    h.capturer->fail_next_starts({"first", "second", "capture device gone"});
    LogCapture log;
    auto failed = start(h);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text(), "capture device gone");
    EXPECT_EQ(h.pauses(), (std::vector<std::chrono::milliseconds>{700ms, 1400ms}));
    for (int attempt = 1; attempt <= 3; ++attempt) {
        EXPECT_EQ(log.count("uruchomienie udostępniania nieudane — ponawiam attempt=" + std::to_string(attempt)), 1u)
            << log.lines();
    }
    EXPECT_EQ(messages_of(h.client->room(0)->inner(), "share_failed"),
              (std::vector<std::string>{
                  R"({"t":"share_failed","reason":"capture device gone","seq":0,"ts":1700000000000})"}));
    EXPECT_FALSE(h.sharing());
}

TEST(Share, WithoutARoomEveryAttemptStopsTheCaptureAndNothingIsSent) {
    Harness h;
    h.consent->activate("lesson-1");
    LogCapture log;
    auto failed = start(h);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text(), "no active room");
    EXPECT_EQ(log.count("publikacja ekranu nieudana — zatrzymuję capture"), 3u);
    EXPECT_EQ(h.capturer->starts(), 3);
    EXPECT_EQ(h.capturer->stops(), 3);
    EXPECT_EQ(h.pauses().size(), 2u);
}

// A failed publication repeats the whole attempt, capture included, and not just the publish. The
// capture of the first attempt is therefore stopped once, and one pause of 700 ms comes before the
// second, which succeeds.
TEST(Share, AFailedPublicationIsRetried) {
    Harness h;
    ASSERT_TRUE(h.join("lesson-1").ok());
    h.consent->activate("lesson-1");
    h.client->room(0)->inner().fail_next_publish("engine busy");
    LogCapture log;
    ASSERT_TRUE(start(h).ok());
    EXPECT_EQ(log.count("publikacja ekranu nieudana — zatrzymuję capture error=\"publish_track: engine busy\""), 1u)
        << log.lines();
    EXPECT_EQ(h.capturer->stops(), 1);
    EXPECT_EQ(h.pauses(), (std::vector<std::chrono::milliseconds>{700ms}));
    EXPECT_TRUE(h.sharing());
}

TEST(Share, NoPublicationWithoutActiveConsent) {
    Harness h;
    ASSERT_TRUE(h.join("lesson-1").ok());
    auto started = start(h);
    ASSERT_TRUE(started.ok()) << "not a failure: " << started.error().text();
    EXPECT_EQ(*started, ShareStart::ConsentEnded);
    EXPECT_TRUE(h.client->room(0)->inner().publish_requests().empty());
    EXPECT_EQ(h.capturer->starts(), 0);
}

// Control that ends between the attempts, or during the last one, ends the
// start as such: no further attempt, no "share_failed" to the controller.
TEST(Share, ControlEndingDuringTheAttemptsEndsTheStartQuietly) {
    struct Case {
        const char* name;
        int ends_in_start;
        int starts;
        std::size_t pauses;
    } cases[] = {{"during the first attempt", 1, 1, 1}, {"during the last attempt", 3, 3, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        ASSERT_TRUE(h.join("lesson-1").ok());
        h.consent->activate("lesson-1");
        h.capturer->fail_next_starts({"first", "second", "third"});
        h.capturer->on_start([&h, at = c.ends_in_start](int n) {
            if (n == at) h.consent->set(consent::Idle{});
        });
        LogCapture log;
        auto started = start(h);
        ASSERT_TRUE(started.ok()) << started.error().text();
        EXPECT_EQ(*started, ShareStart::ConsentEnded);
        EXPECT_EQ(h.capturer->starts(), c.starts);
        EXPECT_EQ(h.pauses().size(), c.pauses);
        EXPECT_EQ(log.count("start_screen_share: zgoda nie jest już aktywna — nie publikuję"), 1u) << log.lines();
        EXPECT_TRUE(messages_of(h.client->room(0)->inner(), "share_failed").empty());
        EXPECT_FALSE(h.sharing());
    }
}

// The start has passed its consent check when the revoke comes, so it goes on to publish and
// returns ok. What keeps the screen private is the revoke's stop, which waits for the start to
// finish and then removes the publication. A stop that ran past the unfinished start would find
// nothing to remove.
TEST(Share, ARevokeRacingAStartLeavesNothingPublished) {
    Harness h;
    ASSERT_TRUE(h.join("lesson-1").ok());
    h.consent->activate("lesson-1");
    auto room = h.client->room(0);
    room->hold_publish(true);
    auto starting = std::async(std::launch::async, [&] { return start(h); });
    // One capture start together with an empty request list places the start between its consent
    // check and the end of its publish.
    ASSERT_TRUE(eventually([&] { return room->inner().publish_requests().empty() && h.capturer->starts() == 1; }));
    // The revoke: the state goes idle, then its stop queues behind the start.
    async::block_on(h.consent->revoke_control("controllee_stopped"));
    // On its own thread, because the stop blocks until the start is done, and the start cannot be
    // done before the publish is released below.
    auto stopping = std::async(std::launch::async, [&] { stop(h); });
    room->hold_publish(false);
    EXPECT_TRUE(starting.get().ok());
    stopping.get();
    EXPECT_TRUE(room->inner().local_publications().empty());
    EXPECT_FALSE(h.sharing());
    // Only the last event matters, since the start may have reported true before the stop reported
    // false.
    EXPECT_EQ(h.consent->sharing_events().back(), false);
}

TEST(Share, AStartQueuedBehindTheRevokesStopPublishesNothing) {
    Harness h;
    ASSERT_TRUE(h.join("lesson-1").ok());
    h.consent->activate("lesson-1");
    auto room = h.client->room(0);
    room->hold_data(true);  // the stop waits in its status message, holding the share lock
    auto stopping = std::async(std::launch::async, [&] { stop(h); });
    ASSERT_TRUE(eventually([&] { return room->held_data() == 1; }));
    auto starting = std::async(std::launch::async, [&] { return start(h); });
    async::block_on(h.consent->revoke_control("controllee_stopped"));
    room->hold_data(false);
    stopping.get();
    auto started = starting.get();
    ASSERT_TRUE(started.ok()) << started.error().text();
    EXPECT_EQ(*started, ShareStart::ConsentEnded);
    EXPECT_TRUE(room->inner().publish_requests().empty());
    EXPECT_FALSE(h.sharing());
}

TEST(Share, StopTearsDownInOrderAndAnnouncesIt) {
    Harness h;
    h.share();
    auto& room = h.client->room(0)->inner();
    // Read before the stop, after which the publication is no longer in the list.
    const std::string sid = room.local_publications().at(0).sid;
    stop(h);
    EXPECT_FALSE(h.sharing());
    EXPECT_EQ(h.input->end_sessions(), 1);
    EXPECT_EQ(room.unpublished(), (std::vector<std::string>{sid}));
    EXPECT_EQ(h.capturer->stops(), 1);
    // One at join, one after publishing and one from the stop.
    EXPECT_EQ(statuses(room), 3u);
    EXPECT_EQ(h.consent->sharing_events(), (std::vector<bool>{true, false}));
    EXPECT_EQ(h.overlay_shows(), (std::vector<bool>{true, false}));
}

// The library frees a published track's encoder only with its media
// connection: the end of a share renews the connection it published on, once,
// and neither a republish nor a leave does.
TEST(Share, TheEndOfAShareRenewsTheMediaConnectionOnce) {
    Harness h;
    h.share();
    async::block_on(h.manager->set_quality(0));
    async::block_on(h.manager->restart_capture("wznowieniu obrazu", true));
    auto& room = h.client->room(0)->inner();
    EXPECT_EQ(room.renewals(), 0);
    LogCapture log;
    stop(h);
    EXPECT_EQ(room.renewals(), 1);
    EXPECT_EQ(log.count("media connection renewed after the share"), 1u);
    stop(h);  // nothing was published since
    EXPECT_EQ(room.renewals(), 1);

    // The renewed connection's Reconnected finds nothing to republish, and
    // the next share publishes on it as before.
    ASSERT_TRUE(eventually([&] { return log.count("Room reconnected") == 1; })) << log.lines();
    EXPECT_EQ(log.count("reconnect: publikacja nie przetrwała"), 0u);
    const auto published = room.publish_requests().size();
    ASSERT_TRUE(start(h).ok());
    EXPECT_EQ(room.publish_requests().size(), published + 1);
    stop(h);
    EXPECT_EQ(room.renewals(), 2);
}

TEST(Share, LeavingWhileSharingClosesTheRoomWithoutARenewal) {
    Harness h;
    h.share();
    auto room = h.client->room(0);
    async::block_on(h.manager->leave());
    EXPECT_TRUE(room->inner().closed());
    EXPECT_EQ(room->inner().renewals(), 0);
}

// A stop does not check first whether a share is running. Ending input and stopping the capture do
// not need a room, so they are carried out even when nothing was started.
TEST(Share, StopWithoutARoomStillEndsInputAndCapture) {
    Harness h;
    stop(h);
    EXPECT_EQ(h.input->end_sessions(), 1);
    EXPECT_EQ(h.capturer->stops(), 1);
    EXPECT_EQ(h.consent->sharing_events(), (std::vector<bool>{false}));
}

// No choice is stored as index 0. The choice is kept for the next start, so both calls log the
// same line and the capture is left alone.
TEST(Share, SelectDisplayWhileNotSharingOnlyStoresTheChoice) {
    Harness h;
    LogCapture log;
    async::block_on(h.manager->select_display(2));
    EXPECT_EQ(h.selected->index.load(), 2u);
    async::block_on(h.manager->select_display(std::nullopt));
    EXPECT_EQ(h.selected->index.load(), 0u);
    EXPECT_EQ(log.count("ekran wybrany — zastosuje się przy starcie udostępniania"), 2u);
    EXPECT_EQ(h.capturer->starts(), 0);
}

// A resumed picture may show the last frame at once, since it is the same screen. After a switch
// of display that frame belongs to the old screen, so the new track starts empty.
TEST(Share, RestartShowsTheLastFrameOnlyWhenAskedToKeepIt) {
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep);
        Harness h;
        h.share();
        // 16 × 8 pixels of four bytes, 512 bytes in all. The size differs from the display's so
        // that its arrival can be seen in current_display(), and the timestamp 123 identifies the
        // frame later.
        h.capturer->feed(capture::CapturedFrame{std::vector<std::uint8_t>(16 * 8 * 4, 0x40), 123, 16, 8});
        // The frame has to be through the pipeline before the restart, or there would be no last
        // frame to keep.
        ASSERT_TRUE(eventually([&] { return h.client->sources().at(0)->frames().size() == 1; }));
        ASSERT_TRUE(eventually([&] { return h.manager->current_display().width == 16; }));
        LogCapture log;
        if (keep) {
            async::block_on(h.manager->restart_capture("wznowieniu obrazu", true));
        } else {
            async::block_on(h.manager->select_display(2));
            EXPECT_EQ(h.selected->index.load(), 2u);
        }
        auto& room = h.client->room(0)->inner();
        EXPECT_EQ(room.publish_requests().size(), 2u);
        EXPECT_EQ(room.unpublished().size(), 1u);
        EXPECT_EQ(log.count(keep ? "ekran opublikowany ponownie why=\"wznowieniu obrazu\""
                                 : "ekran opublikowany ponownie why=\"zmianie ekranu\""),
                  1u)
            << log.lines();
        // Each publication gets a new source. No frame is fed after the restart, so one found here
        // can only be the kept one.
        const auto second = h.client->sources().at(1);
        EXPECT_EQ(second->frames().size(), keep ? 1u : 0u);
        if (keep) {
            EXPECT_EQ(second->frames()[0].timestamp_us, 123);
        }
    }
}

// The share starts at level 1, so the first call changes the level and publishes again. The second
// finds level 2 already set and leaves the picture uninterrupted.
TEST(Share, QualityChangeRepublishesOnlyWhenTheLevelChanges) {
    Harness h;
    h.share();
    auto& room = h.client->room(0)->inner();
    LogCapture log;
    async::block_on(h.manager->set_quality(2));
    EXPECT_EQ(room.publish_requests().size(), 2u);
    EXPECT_EQ(room.publish_requests().back().video_encoding.max_bitrate, 6'000'000u);
    EXPECT_EQ(log.count("ekran opublikowany ponownie why=\"zmianie jakości\""), 1u);
    async::block_on(h.manager->set_quality(2));
    EXPECT_EQ(room.publish_requests().size(), 2u);
    EXPECT_TRUE(h.sharing());
}

// A republish is tried once, unlike a start: the double fails a single publish, and that already
// ends the share. The old publication is gone by then, so the capture is stopped and the
// controller is told, with the cause of the republish placed before the error text.
TEST(Share, FailedRepublishStopsTheCaptureAndTellsTheController) {
    Harness h;
    h.share();
    auto& room = h.client->room(0)->inner();
    room.fail_next_publish("no transport");
    async::block_on(h.manager->set_quality(0));
    EXPECT_FALSE(h.sharing());
    EXPECT_EQ(h.capturer->stops(), 1);
    EXPECT_EQ(messages_of(room, "share_failed"),
              (std::vector<std::string>{R"({"t":"share_failed","reason":"republikacja po zmianie jakości nieudana: )"
                                        R"(publish_track: no transport","seq":0,"ts":1700000000000})"}));
}

// A reconnect alone is no reason to publish again. The manager looks for its publication in the
// room first, and one that is still there is kept.
TEST(Reconnect, KeepsASurvivingPublication) {
    Harness h;
    h.share();
    auto& room = h.client->room(0)->inner();
    LogCapture log;
    room.push_event(livekit::Reconnected{});
    EXPECT_TRUE(eventually([&] { return log.count("reconnect: publikacja przetrwała — nie republikuję") == 1; }));
    EXPECT_EQ(room.publish_requests().size(), 1u);
}

// Both cases lose the publication in the same way and differ in whether the new publish succeeds.
// On success the share goes on without a message to the controller; on failure it ends as after
// any failed republish, with the reason naming the recovered connection.
TEST(Reconnect, RepublishesALostPublication) {
    struct Case {
        const char* name;
        std::optional<std::string> publish_failure;
    };
    const Case cases[] = {{"republished", std::nullopt}, {"republish failed", "ice failed"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.share();
        auto& room = h.client->room(0)->inner();
        const std::string sid = room.local_publications().at(0).sid;
        // Removed through the room and not through the manager, which still believes it is sharing
        // until the Reconnected event makes it look.
        Status lost = async::block_on(room.unpublish_track(sid));
        ASSERT_TRUE(lost.ok());  // lost with the connection
        if (c.publish_failure) room.fail_next_publish(*c.publish_failure);
        // Taken after the setup, so that only statuses sent on the reconnect path could change the
        // count.
        const auto status_before = statuses(room);
        LogCapture log;
        room.push_event(livekit::Reconnected{});
        const char* outcome = c.publish_failure ? "reconnect: republikacja ekranu nieudana"
                                                : "reconnect: ekran opublikowany ponownie";
        // The outcome line is logged once the republish has been decided, so the checks below wait
        // for it first.
        ASSERT_TRUE(eventually([&] { return log.count(outcome) == 1; })) << log.lines();
        EXPECT_EQ(log.count("reconnect: publikacja nie przetrwała — republikuję ekran stary_sid=\"" + sid + "\""), 1u);
        // The failed publish is in the list as well, so the count is 2 in both cases: the original
        // request and one republish, without a retry.
        EXPECT_EQ(room.publish_requests().size(), 2u);
        EXPECT_EQ(statuses(room), status_before) << "no status on this path";
        if (c.publish_failure) {
            EXPECT_FALSE(h.sharing());
            EXPECT_EQ(h.capturer->stops(), 1);
            EXPECT_EQ(messages_of(room, "share_failed"),
                      (std::vector<std::string>{
                          R"({"t":"share_failed","reason":"republikacja po odzyskaniu połączenia nieudana: )"
                          R"(publish_track: ice failed","seq":0,"ts":1700000000000})"}));
        } else {
            EXPECT_TRUE(h.sharing());
            EXPECT_TRUE(messages_of(room, "share_failed").empty());
        }
    }
}

}  // namespace
}  // namespace tavrin::room
