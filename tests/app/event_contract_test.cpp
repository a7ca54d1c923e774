// The events the core sends against tests/contracts/events.json, the file
// the pages' tests read too: every producer's writer once through the
// recording sink (which checks each emission), every contract event sent,
// and the checker itself refusing what the pages could not read.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "auth/auth_service.h"
#include "consent/payloads.h"
#include "diag/runner.h"
#include "lessons/active_lessons.h"
#include "lessons/cache.h"
#include "overlay/overlay_windows.h"
#include "push/events.h"
#include "support/recording_events.h"
#include "update/update_policy.h"

namespace tavrin::app {
namespace {

using shell::json;
using test::Emitted;

// Checks event names and shapes from two sides. send_every_event drives the producers' writers
// into a RecordingEvents sink, and the first test compares the set of names sent with the set the
// contract lists, so an event missing on either side fails. The second test passes hand-made
// emissions straight to contract_breach and compares how the reason begins. This record is the
// lesson behind the session and join events.
const lessons::ActiveDesktopSessionDto kLesson{"0f0e0d0c-0b0a-4908-8706-050403020100", "Fizyka", "room-1",
                                               "wss://media.test", "secret", 1'800'000'000, "student-1"};

// What each producer sends, through its own writer, in each of its forms.
void send_every_event(test::RecordingEvents& events) {
    events.emit(push::kConnectedEvent, nullptr);
    // The payload carries either a number or a text; the explicit types choose which, and both
    // forms are sent.
    events.emit(push::kDisconnectedEvent, push::to_json(push::DisconnectedPayload{std::uint16_t{4401}}));
    events.emit(push::kDisconnectedEvent, push::to_json(push::DisconnectedPayload{std::string("WSS connect failed")}));
    events.emit(push::kSessionActiveEvent, lessons::session_json(kLesson));
    // A failed ASSERT_TRUE leaves only this function, not the calling test, which goes on to
    // compare the names collected so far.
    ASSERT_TRUE(push::emit_control_request(events, {"L1", "u1", "Pani Ala", "r1", 45}));
    // The request and control session ids are optional, so the revoke is sent once without them
    // and once with both.
    ASSERT_TRUE(push::emit_control_revoke(events, {"L1", "teacher_stopped", std::nullopt, std::nullopt}));
    ASSERT_TRUE(push::emit_control_revoke(events, {"L1", "withdrawn", "r1", "cs1"}));
    ASSERT_TRUE(push::emit_device_command(events, {"L1", "c1", "diag_start", std::nullopt}));
    ASSERT_TRUE(push::emit_device_command(events, {"L1", "c2", "switch_display", 1u}));

    ASSERT_TRUE(lessons::emit_session_ended(events, "L1"));
    ASSERT_TRUE(lessons::emit_join_requested(events, kLesson));
    // The lessons logic reaches nothing else for these two.
    lessons::ActiveLessons active(events, nullptr, nullptr, nullptr);
    // Neither call's result is looked at here; they count through the events they put into the
    // sink.
    active.on_session_active(lessons::session_json(kLesson));
    active.request_leave("L1");

    events.emit(consent::kRequestEvent, to_json(consent::PendingControlRequest{"r1", "u1", "Pani Ala", "L1", 45}));
    events.emit(consent::kGrantedEvent, consent::granted_payload("cs1", "Pani Ala", "L1"));
    events.emit(consent::kDeniedEvent, consent::denied_payload("timeout", "r1"));
    events.emit(consent::kRevokedEvent, consent::revoked_payload("logout"));
    events.emit(consent::kScreenSharingEvent, consent::screen_sharing_payload(true));

    // Addressed to one window rather than broadcast: the contract also says which window listens,
    // and the check refuses this event when it goes to another.
    events.emit_to(overlay::kBarLabel, overlay::kShowEvent, overlay::show_payload("Pani Ala"));
    events.emit(diag::kDiagStateEvent, diag::DiagStatePayload{true, 3, 1'800'000'000'000}.to_json());
    events.emit(update::kAvailableEvent, json("0.3.0"));
    events.emit(update::kInstallingEvent, json(true));
    ASSERT_TRUE(auth::emit_reauth_required(events, "token_rejected"));
}

TEST(EventContract, EveryEventTheCoreSendsIsInTheContractAndEveryContractEventIsSent) {
    test::RecordingEvents events;
    send_every_event(events);  // a breach fails here, at the emission
    const auto names = events.names();
    // Several events were sent in more than one form; the set folds the repeats and ignores the
    // order of sending.
    const std::set<std::string> sent(names.begin(), names.end());
    const auto listed = test::contract_event_names();
    EXPECT_EQ(sent, std::set<std::string>(listed.begin(), listed.end()));
}

TEST(EventContract, TheCheckRefusesWhatThePagesCouldNotRead) {
    // The first three rows must be accepted, the rest refused. Member order counts as well: a
    // denial with requestId ahead of reason is a breach although both members are present. Only
    // the last row names a target window.
    struct Case {
        const char* name;
        Emitted emitted;
        const char* breach;  // the start of the reason; none: kept
    } cases[] = {
        {"known, all members", {"consent:granted", consent::granted_payload("cs", "N", "L")}, nullptr},
        {"optional member left out", {"coordinator:control_revoke", {{"sessionId", "L"}, {"reason", "x"}}}, nullptr},
        {"either payload type", {"coordinator:disconnected", json("subscribe failed")}, nullptr},
        {"unknown name", {"consent:granted_v2", json::object()}, "no such event"},
        {"wrong type", {"screen:sharing", json("true")}, "payload is string"},
        {"missing member", {"consent:granted", {{"controlSessionId", "cs"}, {"sessionId", "L"}}},
         "member \"controllerName\" is missing"},
        {"extra member", {"consent:revoked", {{"reason", "x"}, {"by", "teacher"}}}, "member \"by\" is not in the contract"},
        {"members out of order", {"consent:denied", {{"requestId", "r"}, {"reason", "x"}}}, "member \"reason\" is out of order"},
        {"a window that does not listen", {"overlay:show", {{"controllerName", "N"}}, "main"}, "sent to window main"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto breach = test::contract_breach(c.emitted);
        if (!c.breach) {
            EXPECT_EQ(breach, std::nullopt);
        } else {
            // Fatal, since the next line dereferences the reason.
            ASSERT_TRUE(breach.has_value());
            // rfind with position 0 can match only at the very start, so this is a prefix test:
            // the reason may go on with further detail.
            EXPECT_EQ(breach->rfind(c.breach, 0), 0u) << *breach;
        }
    }
}

}  // namespace
}  // namespace tavrin::app
