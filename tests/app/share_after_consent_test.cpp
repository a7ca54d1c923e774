// The share that follows the student's grant, over the room manager's
// doubles: a control that ended meanwhile ends it without a trace of failure,
// and a failed share ends only the control it was started for.
#include <future>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "app/lesson_tasks.h"
#include "room/doubles.h"
#include "support/eventually.h"
#include "support/log_capture.h"

namespace tavrin::app {
namespace {

using room::testing::FakeConsent;
using room::testing::Harness;
using room::testing::messages_of;
using test::eventually;
using test::LogCapture;

// The log text of a share failure. One test counts it to prove it absent, the other finds its line
// to read the error field.
constexpr const char* kFailed = "udostępnianie ekranu nie ruszyło mimo zgody ucznia";

// What the task asked of the tray icon, in order.
struct TrayIcons {
    // Guards the vector because in one case below the task, and so the recording callback, runs on
    // a thread other than the test's.
    std::mutex mu;
    std::vector<bool> set;
    std::vector<bool> seen() {
        std::lock_guard lock(mu);
        return set;
    }
};

// One task with doubles of its own: each case builds a fresh one, so revokes, icon changes and
// start counts begin at nothing.
struct ShareRun {
    Harness h;
    std::shared_ptr<TrayIcons> icons = std::make_shared<TrayIcons>();

    // The callback captures the shared pointer by value, so the record lives as long as any copy
    // of the callback does.
    ShareAfterConsent with() {
        return {h.manager, h.consent, [icons = icons](bool active) {
                    std::lock_guard lock(icons->mu);
                    icons->set.push_back(active);
                }};
    }
    // Blocks until the task has finished, so checks that follow a run see its final state.
    void run() { async::block_on(share_after_consent(with())); }
};

TEST(ShareAfterConsent, ASharedScreenLightsTheTray) {
    ShareRun r;
    ASSERT_TRUE(r.h.join("lesson-1").ok());
    r.h.consent->activate("lesson-1");
    r.run();
    EXPECT_TRUE(r.h.sharing());
    // Exactly one entry: the icon was lit once and not switched off again afterwards.
    EXPECT_EQ(r.icons->seen(), std::vector<bool>{true});
    EXPECT_TRUE(r.h.consent->revokes().empty());
}

TEST(ShareAfterConsent, ControlThatEndedMeanwhileEndsTheTaskQuietly) {
    // The three moments at which control can end: before the task's first look, between that look
    // and the start, and between two attempts.
    enum class When { BeforeTheTaskLooks, WhileTheStartWaitsBehindAStop, ANewRequestDuringTheAttempts };
    const struct Case {
        const char* name;
        When when;
        std::vector<std::string> revokes;  // the FakeConsent's record: the ending itself only
    } cases[] = {
        {"ended before the task looked", When::BeforeTheTaskLooks, {"controllee_stopped"}},
        {"revoked while the start waited for the stop", When::WhileTheStartWaitsBehindAStop, {"controllee_stopped"}},
        {"a new request after a failed attempt", When::ANewRequestDuringTheAttempts, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShareRun r;
        ASSERT_TRUE(r.h.join("lesson-1").ok());
        r.h.consent->activate("lesson-1");
        auto room = r.h.client->room(0);
        LogCapture log;
        switch (c.when) {
            case When::BeforeTheTaskLooks:
                // The revoke is recorded as well, which is why this case expects one entry and not
                // an empty list; a second entry would come from the task.
                async::block_on(r.h.consent->revoke_control("controllee_stopped"));
                r.run();
                break;
            case When::WhileTheStartWaitsBehindAStop: {
                room->hold_data(true);  // the stop waits in its status message, holding the share lock
                auto stopping =
                    std::async(std::launch::async, [&] { async::block_on(r.h.manager->stop_screen_share()); });
                // One held message shows that the stop has got as far as its status message, so
                // the start that follows has to queue behind it.
                ASSERT_TRUE(eventually([&] { return room->held_data() == 1; }));
                // The count is taken before the task starts, so a rise proves that the task itself
                // has read the state while control was still active. Revoking sooner would only
                // repeat the first case.
                const int reads = r.h.consent->state_reads();
                auto sharing = std::async(std::launch::async, [&] { r.run(); });
                ASSERT_TRUE(eventually([&] { return r.h.consent->state_reads() > reads; }));
                async::block_on(r.h.consent->revoke_control("controllee_stopped"));
                // Released after the revoke: the stop can now finish, and the waiting start gets
                // its turn when control is already gone.
                room->hold_data(false);
                stopping.get();
                sharing.get();
                break;
            }
            case When::ANewRequestDuringTheAttempts:
                // The first start is scripted to fail, so the task has a reason to try again, and
                // the state changes during that first attempt. The change goes through set and not
                // through a revoke, hence the empty list of revokes.
                r.h.capturer->fail_next_starts({"first"});
                r.h.capturer->on_start([&r](int n) {
                    if (n == 1) r.h.consent->set(consent::Requested{"req-2", "teacher-1", "Pani Ala", "lesson-1", 0});
                });
                r.run();
                EXPECT_TRUE(std::holds_alternative<consent::Requested>(r.h.consent->state()))
                    << "the new request is left as it is";
                break;
        }
        EXPECT_EQ(r.h.consent->revokes(), c.revokes) << "no second revoke";
        EXPECT_EQ(log.count(kFailed), 0u) << log.lines();
        EXPECT_EQ(log.count(" ERROR "), 0u) << log.lines();
        EXPECT_TRUE(r.icons->seen().empty());
        // Neither a failure message in the room nor a published track may remain, whichever way
        // the control ended.
        EXPECT_TRUE(messages_of(room->inner(), "share_failed").empty());
        EXPECT_TRUE(room->inner().local_publications().empty());
    }
}

TEST(ShareAfterConsent, AFailedShareRevokesOnlyTheControlItWasStartedFor) {
    // Also an active control of lesson-1, but of session cs-2, while the log line below names
    // cs-1. Being active is therefore not enough for a revoke; the session has to match.
    const consent::Active later{"cs-2", "req-2", "teacher-1", "lesson-1"};
    const struct Case {
        const char* name;
        bool moves_on;
        std::vector<std::string> revokes;
        std::vector<bool> icons;
    } cases[] = {
        {"still its control", false, {"screen_share_failed"}, {false}},
        {"control moved to a later session", true, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShareRun r;  // no room joined: every attempt fails with "no active room"
        r.h.consent->activate("lesson-1");
        if (c.moves_on) {
            r.h.capturer->on_start([&r, later](int n) {
                if (n == 1) r.h.consent->set(later);
            });
        }
        LogCapture log;
        r.run();
        // Three starts in both cases: a move to another active session does not cut the attempts
        // short, it only decides what happens after the last one.
        EXPECT_EQ(r.h.capturer->starts(), 3);
        EXPECT_NE(log.line(kFailed).find(R"(error="no active room")"), std::string::npos) << log.lines();
        // With its own control still active the task revokes once and switches the icon off; after
        // the move it does neither.
        EXPECT_EQ(r.h.consent->revokes(), c.revokes);
        EXPECT_EQ(r.icons->seen(), c.icons);
        if (c.moves_on) {
            EXPECT_EQ(r.h.consent->state(), consent::ConsentState(later));
            EXPECT_EQ(log.count("zgoda zmieniła się w międzyczasie — nie cofam control_session_id=\"cs-1\""), 1u)
                << log.lines();
        } else {
            EXPECT_TRUE(std::holds_alternative<consent::Idle>(r.h.consent->state()));
        }
    }
}

}  // namespace
}  // namespace tavrin::app
