/*
 * Drives an App against a fake window system, so page calls, events, reloads and thread hand-offs
 * can be checked without real windows. A test opens windows, sends commands through page_call as a
 * page would, then reads the recorded replies and dispatched events back from the fake. Work
 * posted from another thread waits until run_posted stands in for the main loop. Records
 * accumulate, so tests clear them before the step they measure. Separate tests check openable_url
 * alone, including its use of stack.
 */
#include "shell/app.h"

#include <thread>

#include <gtest/gtest.h>

#include "fake_assets.h"
#include "platform/fake/fake_window_system.h"
#include "recording_opener.h"
#include "shell/app_impl.h"
#include "support/small_stack.h"

namespace tavrin::shell {
namespace {

// Shared fixture with a fresh App per test. Member order matters: app is built from ctx, ws and
// opener, so they are declared before it and destroyed after it. Held invocations in stashed are
// destroyed before app.
class AppTest : public ::testing::Test {
protected:
    AppTest() {
        app.set_invoke_handler([this](App&, Invocation& call) {
            if (call.command == "get_thing") {
                call.reply(json(42));
            } else if (call.command == "echo") {
                call.reply(call.args);
            } else if (call.command == "fail") {
                call.reply(make_error("nie działa"));
            } else if (call.command == "later") {
                // Moving the call out keeps it answerable after the handler returns. The handler
                // still returns true, because the command was recognised even though its answer
                // comes later.
                stashed.push_back(std::move(call));
            } else {
                // False tells the App that no such command exists, and the page then receives
                // "command nope not found".
                return false;
            }
            return true;
        });
    }

    // A failed ASSERT leaves this helper but not the test that called it, so the test would carry
    // on without the window.
    void open(const std::string& label) {
        WindowSettings settings;
        settings.label = label;
        settings.url = label + ".html";
        ASSERT_TRUE(app.create_window(settings).ok());
    }

    // Gives a null json when nothing was recorded, so a comparison with an expected reply fails
    // instead of reading past the end.
    json last_reply() {
        auto replies = ws.replies();
        if (replies.empty()) return json();
        return json::parse(replies.back().envelope_json);
    }

    // Registers a page listener and returns its id.
    std::uint64_t page_listen(const std::string& label, const std::string& event, int handler) {
        // The handler number is chosen by the page and comes back with a delivery. The returned id
        // is assigned by the App and is what unlisten needs.
        ws.page_call(label, "plugin:event|listen",
                     json{{"event", event}, {"target", {{"kind", "Any"}}}, {"handler", handler}}.dump());
        auto reply = last_reply();
        EXPECT_EQ(reply["ok"], true) << reply.dump();
        return reply["value"].get<std::uint64_t>();
    }

    test::FakeAssetTable assets{{"/index.html", "<p>main</p>"}, {"/consent.html", "<p>consent</p>"}};
    AppContext ctx = make_app_context(assets);
    platform::FakeWindowSystem ws;
    test::RecordingOpener opener;
    App app{ctx, ws, opener};
    std::vector<Invocation> stashed;
};

TEST_F(AppTest, AnswersPageCalls) {
    // Access depends on the label, so the table needs one window for each of the four labels it
    // calls from.
    for (const char* label : {"main", "consent", "overlay", "overlay-frame"}) open(label);
    struct Case {
        const char* name;
        const char* label;
        const char* cmd;
        const char* args;
        bool own_origin;
        json expected;
    } cases[] = {
        {"application command", "main", "get_thing", "{}", true, {{"ok", true}, {"value", 42}}},
        {"arguments reach the command", "consent", "echo", R"({"sessionId":"s1"})", true,
         {{"ok", true}, {"value", {{"sessionId", "s1"}}}}},
        {"command error text", "main", "fail", "{}", true, {{"ok", false}, {"error", "nie działa"}}},
        {"overlay frame may call application commands", "overlay-frame", "get_thing", "{}", true,
         {{"ok", true}, {"value", 42}}},
        {"unknown command", "main", "nope", "{}", true, {{"ok", false}, {"error", "command nope not found"}}},
        {"names are case-sensitive", "main", "Get_thing", "{}", true,
         {{"ok", false}, {"error", "command Get_thing not found"}}},
        {"overlay may not close", "overlay", "plugin:window|close", "{}", true,
         {{"ok", false}, {"error", "Command plugin:window|close not allowed by ACL"}}},
        {"overlay frame may not listen", "overlay-frame", "plugin:event|listen", R"({"event":"a","handler":1})",
         true, {{"ok", false}, {"error", "Command plugin:event|listen not allowed by ACL"}}},
        {"nobody sets the size", "main", "plugin:window|set_size", "{}", true,
         {{"ok", false}, {"error", "Command plugin:window|set_size not allowed by ACL"}}},
        {"foreign page: built-in refused", "main", "plugin:app|version", "{}", false,
         {{"ok", false}, {"error", "Command plugin:app|version not allowed by ACL"}}},
        {"foreign page: application command refused", "main", "get_thing", "{}", false,
         {{"ok", false}, {"error", "Command get_thing not allowed from this page"}}},
        {"version", "consent", "plugin:app|version", "{}", true, {{"ok", true}, {"value", "0.2.0"}}},
        {"name", "main", "plugin:app|name", "{}", true, {{"ok", true}, {"value", "tavrin"}}},
        {"identifier", "main", "plugin:app|identifier", "{}", true,
         {{"ok", true}, {"value", "app.tavrin.desktop"}}},
        {"granted but not offered", "main", "plugin:tray|new", "{}", true,
         {{"ok", false}, {"error", "command plugin:tray|new not available"}}},
        {"open refuses other schemes", "main", "plugin:shell|open", R"({"path":"file:///etc/passwd"})", true,
         {{"ok", false}, {"error", "the address may not be opened: it does not match the allowed pattern"}}},
        {"open needs a path", "main", "plugin:shell|open", "{}", true,
         {{"ok", false}, {"error", "invalid args `path` for command `plugin:shell|open`: expected a string"}}},
        {"listen needs a valid event name", "main", "plugin:event|listen", R"({"event":"a b","handler":1})",
         true, {{"ok", false}, {"error", "invalid event name"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the replies of earlier rows would still be counted, and the check for
        // exactly one reply would fail from the second row on.
        ws.clear_records();
        ws.page_call(c.label, c.cmd, c.args, c.own_origin);
        ASSERT_EQ(ws.replies().size(), 1u);
        EXPECT_EQ(ws.replies()[0].label, c.label);
        EXPECT_EQ(last_reply(), c.expected);
    }
    // Two rows call plugin:shell|open and are refused; this shows that neither handed an address
    // to the opener before failing.
    EXPECT_TRUE(opener.urls.empty());
}

TEST_F(AppTest, OpensOnlyMatchingAddresses) {
    open("main");
    struct Case {
        const char* url;
        bool opened;
    } cases[] = {
        {"https://tavrin.app/privacy", true}, {"http://example.com", true},  {"mailto:a@b.c", true},
        {"tel:123456", true},                 {"https://", false},           {"javascript:alert(1)", false},
        {"HTTPS://example.com", false},       {"app://localhost/x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Emptied before each of the two routes, so an address opened by the page call cannot be
        // mistaken for one opened by the navigation hook.
        opener.urls.clear();
        ws.page_call("main", "plugin:shell|open", json{{"path", c.url}}.dump());
        EXPECT_EQ(last_reply()["ok"], c.opened);
        EXPECT_EQ(opener.urls.size(), c.opened ? 1u : 0u);
        // The navigation hook applies the same rule.
        opener.urls.clear();
        ws.external_url_handler()(c.url);
        EXPECT_EQ(opener.urls.size(), c.opened ? 1u : 0u);
    }
}

// The edges of "^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+": a word character
// after the scheme, then at least one more character that is not a line break.
TEST(OpenableUrl, FollowsTheAllowedPattern) {
    struct Case {
        std::string url;
        bool openable;
    } cases[] = {
        {"https://a.b", true},     {"http://ab", true},        {"tel:12", true},
        {"mailto:x@y", true},      {"https://a", false},       {"https://.example.com", false},
        {"http://a\nb", false},    {"http://a\rb", false},     {"http://ab\n", true},
        {"https://_x", true},      {"https://\xc3\xa9x", false}, {"Mailto:x@y", false},
        {"ftp://host/x", false},   {" https://a.b", false},    {"tel:+48123", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(openable_url(c.url), c.openable);
    }
}

// Pages send these: an address of any length is judged in bounded stack
// (a regex engine overflowed the main thread's stack at about 30 K).
TEST(OpenableUrl, MegabyteAddressesRunInBoundedStack) {
    // 1 << 20 is 1,048,576 bytes, far above the length at which recursion per character would
    // exhaust a small stack.
    const std::string body(1 << 20, 'a');
    struct Case {
        std::string url;
        bool openable;
    } cases[] = {
        {"https://" + body, true},
        {"tel:" + body, true},
        {body, false},
        {"https://-" + body, false},
    };
    for (const auto& c : cases) {
        // Twelve characters are enough to identify the case and keep a failure message from
        // printing a megabyte.
        SCOPED_TRACE(c.url.substr(0, 12));
        // Starts as the wrong answer, so the check fails if the callback never assigns a result.
        bool got = !c.openable;
        tavrin::test::run_on_small_stack([&] { got = openable_url(c.url); });
        EXPECT_EQ(got, c.openable);
    }
}

TEST_F(AppTest, ReplyFromAnotherThreadArrivesOnMainThread) {
    open("main");
    ws.page_call("main", "later");
    ASSERT_EQ(stashed.size(), 1u);
    // The invocation is moved into the thread, which then owns it, and join makes sure both
    // replies were sent before the checks below.
    std::thread([call = std::move(stashed[0])]() mutable {
        call.reply(json("done"));
        call.reply(json("twice"));  // only the first answer counts
    }).join();
    // A reply from a worker is merely queued; it reaches the window system once the main thread
    // runs posted work.
    EXPECT_TRUE(ws.replies().empty());
    ws.run_posted();
    ASSERT_EQ(ws.replies().size(), 1u);
    EXPECT_EQ(last_reply(), (json{{"ok", true}, {"value", "done"}}));
}

TEST_F(AppTest, ReplyAfterWindowClosedIsDropped) {
    open("main");
    open("consent");
    ws.page_call("main", "later");
    ASSERT_TRUE(app.close_window("main").ok());
    EXPECT_FALSE(app.has_window("main"));
    // The pending call belongs to the window that made it, not to the label, so reopening "main"
    // must not revive the reply.
    open("main");  // a new window under the same label must not get the old answer
    stashed[0].reply(json(1));
    ws.run_posted();
    EXPECT_TRUE(ws.replies().empty());
}

TEST_F(AppTest, WindowLifecycle) {
    // -1 means the callback did not run, 0 that it ran before the main window existed and 1 that
    // the window was there, so a failure shows which of the two went wrong.
    int ready_windows = -1;
    EXPECT_EQ(app.run([&](App& a) { ready_windows = a.has_window("main") ? 1 : 0; }), 0);
    EXPECT_EQ(ready_windows, 1);
    const auto& main = ws.windows().at("main");
    // The relative "index.html" from the configuration is resolved against the application's own
    // scheme before the window system sees it.
    EXPECT_EQ(main.page_url, "app://localhost/index.html");
    EXPECT_EQ(main.settings.width, 420);
    EXPECT_EQ(main.settings.min_height, 520);
    EXPECT_EQ(ws.icon_bytes(), 4096u);

    WindowSettings again;
    again.label = "main";
    // Labels identify windows, so a second window with a label in use is refused.
    EXPECT_FALSE(app.create_window(again).ok());

    app.show_and_focus("main");
    EXPECT_TRUE(ws.windows().at("main").shown && ws.windows().at("main").unminimized &&
                ws.windows().at("main").focused);
    app.show_and_focus("gone");  // ignored

    open("consent");
    ws.page_call("consent", "plugin:window|close");
    EXPECT_FALSE(app.has_window("consent"));
    // Closing consent leaves main open, so the application keeps running; the quit request with
    // code 0 follows when the last window closes.
    EXPECT_FALSE(ws.quit_code().has_value());
    ASSERT_TRUE(app.close_window("main").ok());
    EXPECT_EQ(ws.quit_code(), 0);
}

TEST_F(AppTest, ServesAssetsThroughTheScheme) {
    // The table holds "/consent.html" and no "/consent", so the lookup has to try the .html form
    // of a path without an extension.
    auto page = ws.asset_provider()("/consent");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(std::string(page->bytes.begin(), page->bytes.end()), "<p>consent</p>");
    EXPECT_EQ(page->mime, "text/html");
}

// States are looked up by type: the second int is ignored in favour of the first, and a type that
// was not registered gives a null pointer.
TEST_F(AppTest, ManagedStatesKeepTheFirstValue) {
    app.manage(std::make_shared<int>(1));
    app.manage(std::make_shared<int>(2));
    ASSERT_NE(app.state<int>(), nullptr);
    EXPECT_EQ(*app.state<int>(), 1);
    EXPECT_EQ(app.state<double>(), nullptr);
}

// --- events ---

struct Delivery {
    // One event handed to a page, with its JSON parsed so that tests compare values instead of
    // text layout.
    std::string label;
    std::uint64_t handler;
    json event;
};

// Copies the fake's records in dispatch order, so the result stays valid after clear_records.
std::vector<Delivery> deliveries(const platform::FakeWindowSystem& ws) {
    std::vector<Delivery> out;
    for (const auto& d : ws.dispatched()) out.push_back({d.label, d.handler, json::parse(d.event_json)});
    return out;
}

TEST_F(AppTest, EventsReachTheirTargets) {
    open("main");
    open("consent");
    page_listen("main", "update:available", 11);
    page_listen("consent", "update:available", 21);
    std::vector<std::string> core;
    app.listen("update:available", [&](const json& p) { core.push_back(p.get<std::string>()); });

    struct Case {
        const char* name;
        // Both pages and the core listen for the same event, so the target alone decides who is
        // reached. A window target bypasses the core listener, and the app target bypasses the
        // pages, though they registered with kind "Any".
        EventTarget target;
        std::vector<std::string> windows;
        bool core;
    } cases[] = {
        {"all", EventTarget::all(), {"consent", "main"}, true},
        {"one window", EventTarget::window("consent"), {"consent"}, false},
        {"the app", EventTarget::app(), {}, true},
        {"a window that is not there", EventTarget::window("overlay"), {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ws.clear_records();
        core.clear();
        app.emit("update:available", json("0.3.0"), c.target);
        std::vector<std::string> reached;
        for (const auto& d : deliveries(ws)) {
            reached.push_back(d.label);
            EXPECT_EQ(d.event["event"], "update:available");
            EXPECT_EQ(d.event["payload"], "0.3.0");
            EXPECT_EQ(d.handler, d.label == "main" ? 11u : 21u);
        }
        // Sorting removes the order in which windows are visited, which this test does not
        // prescribe.
        std::sort(reached.begin(), reached.end());
        EXPECT_EQ(reached, c.windows);
        EXPECT_EQ(core.size(), c.core ? 1u : 0u);
    }
}

TEST_F(AppTest, PageListenersByNameAndUnlisten) {
    open("main");
    auto id = page_listen("main", "a", 5);
    page_listen("main", "b", 6);
    ws.clear_records();
    app.emit_to("main", "a", json{{"n", 1}});
    auto got = deliveries(ws);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].handler, 5u);
    // The page gets the event name, its own listener id and the payload; the id matches what
    // listen returned.
    EXPECT_EQ(got[0].event, (json{{"event", "a"}, {"id", id}, {"payload", {{"n", 1}}}}));

    ws.page_call("main", "plugin:event|unlisten", json{{"event", "a"}, {"eventId", id}}.dump());
    EXPECT_EQ(last_reply()["ok"], true);
    ws.clear_records();
    // A broadcast with no listener left for "a" dispatches nothing; the remaining listener for "b"
    // is not touched by it.
    app.emit("a", json(nullptr));
    EXPECT_TRUE(deliveries(ws).empty());
}

TEST_F(AppTest, PageEmitReachesCoreAndOtherWindows) {
    open("main");
    open("consent");
    page_listen("main", "consent:done", 3);
    json core_payload;
    app.listen("consent:done", [&](const json& p) { core_payload = p; });
    ws.clear_records();
    ws.page_call("consent", "plugin:event|emit", R"({"event":"consent:done","payload":{"x":1}})");
    EXPECT_EQ(last_reply()["ok"], true);
    EXPECT_EQ(core_payload, (json{{"x", 1}}));
    // The sending window has no listener for this event, so main's is the single delivery.
    ASSERT_EQ(deliveries(ws).size(), 1u);
    EXPECT_EQ(deliveries(ws)[0].label, "main");

    ws.clear_records();
    ws.page_call("main", "plugin:event|emit_to", R"({"target":"consent","event":"ping","payload":2})");
    // The event was sent before consent listened for it. It was held for that window, and
    // registering the listener is what delivers it.
    page_listen("consent", "ping", 9);
    ASSERT_EQ(deliveries(ws).size(), 1u);
    EXPECT_EQ(deliveries(ws)[0].event["payload"], 2);
}

TEST_F(AppTest, CoreListenersRunOnTheEmittingThread) {
    open("main");
    page_listen("main", "tick", 1);
    std::thread::id seen;
    app.listen("tick", [&](const json&) { seen = std::this_thread::get_id(); });
    std::thread::id emitter;
    // The core listener runs inside emit, on this thread. Joining before the ids are read orders
    // the writes before the comparison.
    std::thread([&] {
        emitter = std::this_thread::get_id();
        app.emit("tick", json(1));
    }).join();
    EXPECT_EQ(seen, emitter);
    EXPECT_TRUE(ws.dispatched().empty());  // pages are reached on the main thread
    ws.run_posted();
    EXPECT_EQ(ws.dispatched().size(), 1u);
}

TEST_F(AppTest, EventsForAWindowWaitForItsListener) {
    open("overlay");
    ws.page_load_started("overlay");
    app.emit_to("overlay", "overlay:show", json{{"controller", "Ala"}});
    app.emit_to("overlay", "overlay:hide", json(nullptr));
    app.emit("overlay:show", json("to all"));  // broadcasts are not kept
    EXPECT_TRUE(ws.dispatched().empty());

    // Registering delivers the held events of this name alone: "overlay:hide" stays held until its
    // own listener arrives further down.
    auto id = page_listen("overlay", "overlay:show", 7);
    auto got = deliveries(ws);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].handler, 7u);
    EXPECT_EQ(got[0].event, (json{{"event", "overlay:show"}, {"id", id}, {"payload", {{"controller", "Ala"}}}}));

    // Delivered once only.
    ws.clear_records();
    // The first listener already took the held event, so a second one for the same name finds
    // nothing.
    page_listen("overlay", "overlay:show", 8);
    EXPECT_TRUE(ws.dispatched().empty());
    page_listen("overlay", "overlay:hide", 9);
    EXPECT_EQ(deliveries(ws).size(), 1u);
}

// Sending 70 events to a window without a listener keeps the newest 64: payloads 0 to 5 are
// discarded, and 6 to 69 arrive in the order sent.
TEST_F(AppTest, KeptEventsAreBounded) {
    open("overlay");
    for (int i = 0; i < 70; ++i) app.emit_to("overlay", "n", json(i));
    page_listen("overlay", "n", 1);
    auto got = deliveries(ws);
    ASSERT_EQ(got.size(), 64u);
    EXPECT_EQ(got.front().event["payload"], 6);
    EXPECT_EQ(got.back().event["payload"], 69);
}

TEST_F(AppTest, ReloadForgetsListenersAndKeptEvents) {
    open("main");
    ws.page_load_started("main");  // first load keeps what was sent before it
    page_listen("main", "a", 1);
    // No listener for "b" exists yet, so this event is held; the reload below must discard it
    // together with the listener for "a".
    app.emit_to("main", "b", json(1));

    ws.page_load_started("main");  // reload
    ws.clear_records();
    app.emit_to("main", "a", json(2));
    EXPECT_TRUE(ws.dispatched().empty());  // old listener gone; kept for the new page
    page_listen("main", "b", 2);
    EXPECT_TRUE(ws.dispatched().empty());  // kept event of the old page is gone
    page_listen("main", "a", 3);
    // Records were last cleared before payload 2 was sent, so the single delivery is the event
    // held for the new page.
    ASSERT_EQ(deliveries(ws).size(), 1u);
    EXPECT_EQ(deliveries(ws)[0].event["payload"], 2);
}

}  // namespace
}  // namespace tavrin::shell
