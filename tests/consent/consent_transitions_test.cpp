// The consent state machine as a table: state x operation -> next state,
// platform call, event, window; then the control request's own rules.
#include <functional>

#include "consent/commands.h"
#include "consent/consent_window.h"
#include "consent_fixture.h"

namespace tavrin::consent::testing {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// The state the keeper is brought to before the row's operation runs.
enum class Start { Idle, Requested, Active };

// One transition with its visible effects. An empty list is an expectation too: that call, event
// or window step must not happen.
struct Row {
    const char* name;
    Start start;
    // Takes the keeper as an argument because the loop makes a new one for each row, after the
    // table has been built.
    std::function<void(ConsentManager&)> act;
    const char* state_after;
    Strings posts;         // paths on the platform
    Strings events;        // names, in order
    Strings window_ops;    // "build consent", "close consent"
};

void grant(ConsentManager& m, const char* id) { (void)async::block_on(m.on_grant(id)); }
bool revoke_session(ConsentManager& m, const char* id) {
    return async::block_on(m.revoke_control_session(id, "screen_share_failed"));
}

TEST_F(ConsentPlatformTest, StateMachineTable) {
    const std::string g = grant_path(), d = deny_path(), r = revoke_path();
    const Row rows[] = {
        {"idle + request", Start::Idle,
         [](ConsentManager& m) { async::block_on(m.on_control_request(control_request("r1", "L1", 600))); },
         "requested", {}, {"consent:request"}, {"build consent"}},
        {"requested + another request", Start::Requested,
         [](ConsentManager& m) { async::block_on(m.on_control_request(control_request("r2", "L1", 600))); },
         "requested", {}, {}, {}},
        {"active + request", Start::Active,
         [](ConsentManager& m) { async::block_on(m.on_control_request(control_request("r2", "L1", 600))); },
         "active", {}, {}, {}},
        {"requested + grant", Start::Requested, [](ConsentManager& m) { grant(m, "r1"); },
         "active", {g}, {"consent:granted"}, {"close consent"}},
        {"requested + grant of another id", Start::Requested, [](ConsentManager& m) { grant(m, "r2"); },
         "requested", {}, {}, {}},
        {"idle + grant", Start::Idle, [](ConsentManager& m) { grant(m, "r1"); }, "idle", {}, {}, {}},
        {"active + grant", Start::Active, [](ConsentManager& m) { grant(m, "r1"); }, "active", {}, {}, {}},
        {"requested + deny", Start::Requested,
         [](ConsentManager& m) { async::block_on(m.deny_request("r1", "controllee_denied")); },
         "idle", {d}, {"consent:denied"}, {"close consent"}},
        {"requested + deny of another id", Start::Requested,
         [](ConsentManager& m) { async::block_on(m.deny_request("r2", "controllee_denied")); },
         "requested", {}, {}, {}},
        {"idle + deny", Start::Idle,
         [](ConsentManager& m) { async::block_on(m.deny_request("r1", "controllee_denied")); }, "idle", {}, {}, {}},
        {"active + deny", Start::Active,
         [](ConsentManager& m) { async::block_on(m.deny_request("r1", "timeout")); }, "active", {}, {}, {}},
        {"requested + revoke closes the request's window", Start::Requested,
         [](ConsentManager& m) { async::block_on(m.revoke_control("session_ended")); },
         "idle", {}, {"consent:revoked"}, {"close consent"}},
        {"active + revoke", Start::Active,
         [](ConsentManager& m) { async::block_on(m.revoke_control("controllee_clicked_stop")); },
         "idle", {r}, {"consent:revoked"}, {}},
        {"idle + revoke", Start::Idle, [](ConsentManager& m) { async::block_on(m.revoke_control("logout")); },
         "idle", {}, {"consent:revoked"}, {}},
        {"active + revoke of its session", Start::Active,
         [](ConsentManager& m) { EXPECT_TRUE(revoke_session(m, "cs-r1")); },
         "idle", {r}, {"consent:revoked"}, {}},
        {"active + revoke of another session", Start::Active,
         [](ConsentManager& m) { EXPECT_FALSE(revoke_session(m, "cs-old")); },
         "active", {}, {}, {}},
        {"requested + revoke of a session", Start::Requested,
         [](ConsentManager& m) { EXPECT_FALSE(revoke_session(m, "cs-r1")); },
         "requested", {}, {}, {}},
        {"idle + revoke of a session", Start::Idle,
         [](ConsentManager& m) { EXPECT_FALSE(revoke_session(m, "cs-r1")); },
         "idle", {}, {}, {}},
        {"active + release_granting", Start::Active,
         [](ConsentManager& m) { async::block_on(m.release_granting("r1", "grant_failed")); }, "active", {}, {}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        consent->timer_cancel().notify_all();
        consent = make_manager();
        windows.user_closes("consent");
        forget_records();
        if (row.start == Start::Requested) reach_requested();
        if (row.start == Start::Active) reach_active();
        row.act(*consent);
        EXPECT_EQ(state_name_now(), row.state_after);
        EXPECT_EQ(posts(), row.posts);
        EXPECT_EQ(events.names(), row.events);
        EXPECT_EQ(windows.ops(), row.window_ops);
    }
}

TEST_F(ConsentPlatformTest, GrantActivatesWithTheControllerShownOnTheBar) {
    reach_requested();
    auto granted = async::block_on(grant_control(consent, "r1"));
    ASSERT_TRUE(granted) << granted.error().text();
    // The active state keeps the controller's id but not the name. The name goes out in the event
    // and to the overlay instead.
    EXPECT_EQ(state(), ConsentState(Active{"cs-r1", "r1", "u-teacher", "L1"}));
    EXPECT_EQ(events.all(), (std::vector<Emitted>{{"consent:granted", granted_payload("cs-r1", "Pani Ala", "L1")}}));
    EXPECT_EQ(overlays->controller_name(), "Pani Ala");
    EXPECT_TRUE(async::block_on(consent->is_active_for("L1")));
    // Being active is tied to one lesson session, so L2 gets no even while L1 is under control.
    EXPECT_FALSE(async::block_on(consent->is_active_for("L2")));
    // The page's unload after the core closed it changes nothing.
    async::block_on(deny_control(consent, "r1"));
    EXPECT_EQ(state_name_now(), "active");
    EXPECT_EQ(events.all().size(), 1u);
}

// The command's error text adds the state dump to the message. The expected text is built from the
// state after the refusal, which also shows that the refusal changed nothing.
TEST_F(ConsentPlatformTest, RefusedGrantIsRefusedWithTheStateDumpAndLeavesTheRequest) {
    reach_requested();
    LogCapture log;
    auto refused = async::block_on(grant_control(consent, "r2"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "request not found or already resolved: request_id=r2 state=" + describe(state()));
    EXPECT_EQ(log.count("grant zignorowany"), 1u);
    EXPECT_TRUE(windows.is_open("consent"));
    EXPECT_TRUE(async::block_on(consent->pending_request()).has_value());
}

TEST_F(ConsentPlatformTest, ControlRequestOpensTheWindowAndAnnouncesTheRequest) {
    LogCapture log;
    // With no timeout in the request the default of 30 seconds applies.
    async::block_on(consent->on_control_request(control_request("r1", "L1", std::nullopt)));
    const PendingControlRequest expected{"r1", "u-teacher", "Pani Ala", "L1", 30};
    EXPECT_EQ(events.all(), (std::vector<Emitted>{{"consent:request", to_json(expected)}}));
    EXPECT_EQ(async::block_on(consent->pending_request()), expected);
    // The command the page calls returns the same JSON as the event, so a page that missed the
    // event can still fill itself in.
    EXPECT_EQ(async::block_on(get_pending_consent(consent)), to_json(expected));
    const auto built = windows.built();
    ASSERT_EQ(built.size(), 1u);
    const auto& w = built[0];
    EXPECT_EQ(w.label, "consent");
    EXPECT_EQ(w.url, "consent.html");
    EXPECT_EQ(w.title, "Zadivavo Tavrin — prośba o sterowanie");
    EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(380, 420));
    EXPECT_FALSE(w.resizable);
    EXPECT_TRUE(w.always_on_top && w.focus && w.visible && w.decorations);

    // Seconds left, rounded down; 0 once past the deadline; none once granted.
    *clock += 12'500;
    // 30,000 ms less the 12,500 ms passed leaves 17,500 ms, which is 17 whole seconds.
    EXPECT_EQ(async::block_on(consent->pending_request())->timeout_sec, 17u);
    *clock += 60'000;
    // By now 72,500 ms have passed, 42,500 past the deadline. The unsigned count stops at 0 and
    // does not wrap, and moving the clock alone does not end the request.
    EXPECT_EQ(async::block_on(consent->pending_request())->timeout_sec, 0u);

    // A second request leaves the first, its window and its timer alone.
    async::block_on(consent->on_control_request(control_request("r2", "L1", 5)));
    EXPECT_EQ(async::block_on(consent->pending_request())->request_id, "r1");
    EXPECT_EQ(windows.ops(), (Strings{"build consent"}));
    EXPECT_EQ(events.all().size(), 1u);
    // One waiter means the refused request, with its 5 seconds, started no timer of its own.
    EXPECT_EQ(consent->timer_cancel().waiting(), 1u);
    // A refused request is logged twice: first where the state is checked, then where the
    // resulting error is reported. The second line carries the state dump inside a quoted error
    // text.
    EXPECT_NE(log.line("control_request while not Idle — ignoring").find(R"(request_id="r2" current=Requested {)"),
              std::string::npos)
        << log.lines();
    EXPECT_NE(log.line("on_control_request failed").find(R"(error="unexpected state: \"Requested {)"),
              std::string::npos)
        << log.lines();
}

TEST_F(ConsentPlatformTest, AWindowLeftOpenIsReusedAndABrokenOneDoesNotStopTheRequest) {
    // A window still open from an earlier request, whatever left it so.
    ASSERT_TRUE(windows.build_window(consent_window_settings()).ok());
    windows.clear_ops();
    async::block_on(consent->on_control_request(control_request("r2", "L1", 600)));
    EXPECT_EQ(windows.ops(), Strings{});
    EXPECT_EQ(events.names(), Strings{"consent:request"});

    async::block_on(consent->revoke_control("session_ended"));
    EXPECT_EQ(windows.ops(), Strings{"close consent"}) << "a wiped request takes its window along";
    windows.fail_builds();
    LogCapture log;
    async::block_on(consent->on_control_request(control_request("r3", "L1", 600)));
    EXPECT_NE(log.line("show_consent_window failed").find(R"(error="consent window builder: display gone")"),
              std::string::npos);
    EXPECT_EQ(async::block_on(consent->pending_request())->request_id, "r3");
    EXPECT_EQ(events.names().back(), "consent:request");
}

TEST_F(ConsentPlatformTest, BadControlRequestChangesNothing) {
    LogCapture log;
    async::block_on(consent->on_control_request(shell::json{{"requestId", "r1"}}));
    EXPECT_EQ(state_name_now(), "idle");
    EXPECT_EQ(events.all().size(), 0u);
    EXPECT_EQ(log.count("bad control_request payload"), 1u);
    EXPECT_EQ(log.count("on_control_request failed"), 0u);
}

TEST_F(ConsentPlatformTest, ZeroSecondsDeniesAtOnceWithTimeout) {
    async::block_on(consent->on_control_request(control_request("r1", "L1", 0)));
    ASSERT_TRUE(test::eventually([&] { return state_name_now() == "idle"; }));
    // The request's own event comes first and the denial second, so the denial is read at index 1.
    // It is polled for because the timer runs on its own.
    ASSERT_TRUE(test::eventually([&] { return events.names().size() == 2; }));
    EXPECT_EQ(events.all()[1], (Emitted{"consent:denied", denied_payload("timeout", "r1")}));
    EXPECT_EQ(posts(), Strings{deny_path()});
    EXPECT_EQ(windows.ops(), (Strings{"build consent", "close consent"}));
}

TEST_F(ConsentPlatformTest, GrantAndDenyEndTheWaitingTimer) {
    for (bool granted : {true, false}) {
        SCOPED_TRACE(granted ? "grant" : "deny");
        consent = make_manager();
        windows.user_closes("consent");
        async::block_on(consent->on_control_request(control_request("r1", "L1", 600)));
        // The notifier stores nothing, so the timer must already be waiting; a notification sent
        // earlier would be lost and the countdown would run on.
        ASSERT_TRUE(test::eventually([&] { return consent->timer_cancel().waiting() == 1; }));
        LogCapture log;
        if (granted) {
            ASSERT_TRUE(async::block_on(consent->on_grant("r1")));
        } else {
            async::block_on(consent->deny_request("r1", "controllee_denied"));
        }
        // The waiter count is already zero when the call returns, while the timer writes its log
        // line from its own task a little later, hence the polling below.
        EXPECT_EQ(consent->timer_cancel().waiting(), 0u);
        EXPECT_TRUE(test::eventually([&] { return log.count("consent timer cancelled") == 1; }));
    }
}

// Revoking does not notify the timer, so r1's countdown goes on after its request is gone. When it
// ends, the pending request is r2, and the id check must stop the denial.
TEST_F(ConsentPlatformTest, ATimerThatOutlivedItsRequestDeniesNothing) {
    ConsentOptions fast;
    // A countdown second lasts 20 ms here: r1's one second ends after 20 ms, while r2's 600
    // seconds last 12 seconds, well beyond the sleep below.
    fast.countdown_second = 20ms;
    // Deadlines still come from the test's clock, which is not moved here, so r2's expiry can be
    // compared exactly.
    fast.wall_clock = [clock = clock] { return clock->load(); };
    ConsentCollaborators c;  // no event sink, no windows: changes state only
    c.api_base = peer->url();
    c.client = *consent_http_client();
    consent = ConsentManager::create(std::move(c), fast);
    async::block_on(consent->attach_context(std::make_shared<FakeTokens>(kToken), kDevice));
    async::block_on(consent->on_control_request(control_request("r1", "L1", 1)));
    async::block_on(consent->revoke_control("session_ended"));  // no notification
    async::block_on(consent->on_control_request(control_request("r2", "L1", 600)));
    std::this_thread::sleep_for(300ms);  // r1's countdown (20 ms) ends meanwhile
    // One waiter is left: r1's timer has ended and r2's is still counting.
    ASSERT_TRUE(test::eventually([&] { return consent->timer_cancel().waiting() == 1; }));
    EXPECT_EQ(state(), ConsentState(Requested{"r2", "u-teacher", "Pani Ala", "L1", *clock + 600'000}));
    // The id is checked before the platform is called, so no denial goes out either.
    EXPECT_EQ(posts(), Strings{});
}

}  // namespace
}  // namespace tavrin::consent::testing
