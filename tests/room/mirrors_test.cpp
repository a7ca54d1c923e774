// The pulse, the pointer mirror and the clipboard mirror while sharing.
#include <gtest/gtest.h>

#include "doubles.h"
#include "support/log_capture.h"
#include "support/eventually.h"

namespace tavrin::room {
namespace {

using test::LogCapture;
using testing::data;
using testing::Harness;
using testing::messages_of;
using tavrin::test::eventually;
using namespace std::chrono_literals;

// Starts from the harness's fast timings and changes just what a test names, so the other timers
// keep out of its way.
RoomTimings with(std::function<void(RoomTimings&)> change) {
    RoomTimings t = Harness::fast_timings();
    change(t);
    return t;
}

// The mark "hb":true tells the pulse's messages from the statuses sent on joining and on
// publishing, which have the same type.
std::vector<std::string> heartbeats(livekit::FakeRoom& room) {
    std::vector<std::string> out;
    for (auto& m : messages_of(room, "control_status")) {
        if (m.find("\"hb\":true") != std::string::npos) out.push_back(m);
    }
    return out;
}

TEST(Pulse, FirstBeatAtOnceThenEveryPeriod) {
    {
        Harness h;  // a period of an hour: only the first beat
        h.share();
        auto& room = h.client->room(0)->inner();
        ASSERT_TRUE(eventually([&] { return heartbeats(room).size() == 1; }));
        // find() returning 0 means the message starts with this text; the rest is left unchecked.
        EXPECT_EQ(heartbeats(room)[0].find(R"({"t":"control_status","active":true,)"), 0u);
    }
    {
        Harness h(with([](RoomTimings& t) { t.pulse_period = 20ms; }));
        h.share();
        auto& room = h.client->room(0)->inner();
        EXPECT_TRUE(eventually([&] { return heartbeats(room).size() >= 4; }));
        // 1 after beats that went through; the stalled channel in the next test leaves 2.
        EXPECT_EQ(h.stats->data_channel_open.load(), 1);
    }
}

// The limit of 10 ms is shorter than the period of 30 ms, so a stuck send is dropped before the
// next beat is due. Three held sends prove that the pulse went on after giving up on the earlier
// ones. The warning is limited to one per interval, while the counter shows the stalled state
// throughout.
TEST(Pulse, AStalledDataChannelIsGivenUpAndReportedOncePerInterval) {
    Harness h(with([](RoomTimings& t) {
        t.pulse_period = 30ms;
        t.pulse_limit = 10ms;
    }));
    h.share();
    auto room = h.client->room(0);
    LogCapture log;
    room->hold_data(true);
    EXPECT_TRUE(eventually([&] { return room->held_data() >= 3; }));
    EXPECT_EQ(h.stats->data_channel_open.load(), 2);
    EXPECT_EQ(log.count("puls control_status: kanał danych nie przyjął wiadomości w czasie"), 1u);
    // A send that held the room while waiting would make this "busy" and block other operations.
    EXPECT_EQ(async::block_on(h.manager->connection_state()), "connected") << "the room is not held";
    room->hold_data(false);
}

// A running share with the pointer looked at every 10 ms. The room pointer refers into h and is
// valid as long as the fixture lives.
struct PointerFixture {
    Harness h{with([](RoomTimings& t) { t.cursor_period = 10ms; })};
    livekit::FakeRoom* room = nullptr;

    PointerFixture() {
        h.share();
        room = &h.client->room(0)->inner();
    }
    std::vector<std::string> sent() { return messages_of(*room, "cursor_pos"); }
    // Lets the mirror look a few more times.
    void let_it_look() {
        const int seen = h.input->cursor_queries();
        ASSERT_TRUE(eventually([&] { return h.input->cursor_queries() >= seen + 3; }));
    }
};

// Positions are sent as fractions of the display, 960 / 1920 and 540 / 1080 here. They go by the
// lossy channel, where a lost position is soon replaced by a newer one. Each new position takes
// the next seq.
TEST(PointerMirror, ReportsMovesOnTheSharedDisplay) {
    PointerFixture f;
    f.h.input->set_cursor(platform::Point{960, 540});
    ASSERT_TRUE(eventually([&] { return f.sent().size() == 1; }));
    EXPECT_EQ(f.sent()[0], R"({"t":"cursor_pos","x":0.5,"y":0.5,"seq":1,"ts":1700000000000})");
    const auto packet = f.room->sent_data().back();
    EXPECT_EQ(packet.kind, livekit::DataKind::Lossy);
    EXPECT_FALSE(packet.topic.has_value());

    f.let_it_look();
    EXPECT_EQ(f.sent().size(), 1u) << "a pointer at rest is reported once";
    f.h.input->set_cursor(platform::Point{961, 540});  // 1/1920 ≈ 0.00052
    ASSERT_TRUE(eventually([&] { return f.sent().size() == 2; }));
    EXPECT_NE(f.sent()[1].find("\"seq\":2"), std::string::npos);

    // The display covers columns 0 to 1919, so 1920 is already outside and nothing is sent.
    f.h.input->set_cursor(platform::Point{1920, 540});  // one pixel right of the display
    f.let_it_look();
    EXPECT_EQ(f.sent().size(), 2u);
}

// A position near a recent injection is taken for its result and not sent back. The injected pixel
// is 0.25 × 1920 = 480 and 0.25 × 1080 = 270. At 900 ms and 10 pixels away the mirror is silent;
// at 1100 ms and 15 pixels away it reports.
TEST(PointerMirror, TheTeachersOwnMoveIsNotEchoed) {
    PointerFixture f;
    f.room->push_event(data(R"({"t":"mousemove","x":0.25,"y":0.25,"seq":1,"ts":2})"));
    // The injection has to be recorded before the clock moves, or it would carry the later time
    // and the ages below would be wrong.
    ASSERT_TRUE(eventually([&] { return f.h.input->injected().size() == 1; }));
    f.h.seen->now += 900;
    f.h.input->set_cursor(platform::Point{490, 270});  // 10 px off the injected (480, 270)
    f.let_it_look();
    EXPECT_TRUE(f.sent().empty());

    f.h.seen->now += 200;  // 1100 ms after the injection
    f.h.input->set_cursor(platform::Point{495, 270});
    EXPECT_TRUE(eventually([&] { return f.sent().size() == 1; }));
}

// Consent is checked before the pointer is read, so without it the query count stands still.
TEST(PointerMirror, SilentWithoutActiveConsent) {
    PointerFixture f;
    f.h.consent->set(consent::Idle{});
    std::this_thread::sleep_for(30ms);  // a tick that read the consent before the change ends
    const int checks = f.h.input->cursor_queries();
    // Compared with the earlier count and not with zero, because a position may have gone out
    // while consent was still active.
    const auto before = f.sent().size();
    f.h.input->set_cursor(platform::Point{100, 100});
    std::this_thread::sleep_for(50ms);  // five ticks of 10 ms
    EXPECT_EQ(f.h.input->cursor_queries(), checks) << "the pointer is not even asked";
    EXPECT_EQ(f.sent().size(), before);
}

// Two more reads: at least one whole pass ran after the caller's change.
void clipboard_passes(Harness& h) {
    const int seen = h.clipboard->reads();
    ASSERT_TRUE(eventually([&] { return h.clipboard->reads() >= seen + 2; }));
}

TEST(ClipboardMirror, SendsOnlyNewTextWhileActiveForTheLesson) {
    Harness h(with([](RoomTimings& t) { t.clipboard_period = 5ms; }));
    h.clipboard->set("copied before sharing");
    h.share();
    auto& room = h.client->room(0)->inner();
    clipboard_passes(h);
    EXPECT_TRUE(messages_of(room, "clipboard_changed").empty()) << "the baseline is not sent";

    LogCapture log;
    h.clipboard->set("zażółć");
    ASSERT_TRUE(eventually([&] { return messages_of(room, "clipboard_changed").size() == 1; }));
    EXPECT_EQ(messages_of(room, "clipboard_changed")[0].find(R"({"t":"clipboard_changed","text":"zażółć","seq":)"), 0u);
    EXPECT_EQ(log.count("clipboard: mirror ucznia → nauczyciel len=10"), 1u) << log.lines();

    h.clipboard->set(std::nullopt);  // cleared: no text, the last text stays
    clipboard_passes(h);
    h.clipboard->set("zażółć");
    clipboard_passes(h);
    EXPECT_EQ(messages_of(room, "clipboard_changed").size(), 1u) << "the same text again is not sent";

    h.consent->activate("another-lesson");
    // A pass that looked at the consent before the change may still read the
    // clipboard: the new text comes once passes see the other lesson.
    const int seen_change = h.consent->active_checks();
    ASSERT_TRUE(eventually([&] { return h.consent->active_checks() >= seen_change + 2; }));
    h.clipboard->set("secret");
    const int checks = h.consent->active_checks();
    ASSERT_TRUE(eventually([&] { return h.consent->active_checks() >= checks + 3; }));
    EXPECT_EQ(messages_of(room, "clipboard_changed").size(), 1u);
}

TEST(ClipboardMirror, AFailedReadIsNoBaselineSoTheTextFromBeforeIsNeverSent) {
    Harness h(with([](RoomTimings& t) { t.clipboard_period = 5ms; }));
    h.clipboard->set("hasło sprzed udostępniania");
    h.clipboard->fail_reads("owner refused the conversion");
    LogCapture log;
    h.share();
    auto& room = h.client->room(0)->inner();
    clipboard_passes(h);
    EXPECT_GE(log.count(R"(clipboard: odczyt nieudany error="owner refused the conversion")"), 1u) << log.lines();

    // The read works again: the text that was there all along is the baseline.
    h.clipboard->fail_reads(std::nullopt);
    clipboard_passes(h);
    EXPECT_TRUE(messages_of(room, "clipboard_changed").empty()) << "the text from before sharing was sent";

    // A failure after the baseline keeps it: the same text is not sent either.
    h.clipboard->fail_reads("owner gone mid-read");
    clipboard_passes(h);
    h.clipboard->fail_reads(std::nullopt);
    clipboard_passes(h);
    EXPECT_TRUE(messages_of(room, "clipboard_changed").empty());

    h.clipboard->set("nowa notatka");
    ASSERT_TRUE(eventually([&] { return messages_of(room, "clipboard_changed").size() == 1; }));
    EXPECT_NE(messages_of(room, "clipboard_changed")[0].find("nowa notatka"), std::string::npos);
}

TEST(ClipboardMirror, TheFirstTextCopiedAfterAnEmptyStartIsSent) {
    Harness h(with([](RoomTimings& t) { t.clipboard_period = 5ms; }));
    h.clipboard->set(std::nullopt);  // nothing on the clipboard yet
    h.share();
    auto& room = h.client->room(0)->inner();
    clipboard_passes(h);
    h.clipboard->set("pierwsza notatka");
    ASSERT_TRUE(eventually([&] { return messages_of(room, "clipboard_changed").size() == 1; }));
    EXPECT_NE(messages_of(room, "clipboard_changed")[0].find("pierwsza notatka"), std::string::npos);
}

}  // namespace
}  // namespace tavrin::room
