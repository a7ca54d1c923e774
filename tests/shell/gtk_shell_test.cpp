// The shell over the real GTK/WebKit backend: pages from a fake asset table,
// driven through the bridge script. Needs a display.
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "fake_assets.h"
#include "platform/linux/main_loop_queue.h"
#include "platform/window_system.h"
#include "recording_opener.h"
#include "shell/app.h"

namespace tavrin::shell {
namespace {

// Differs from the 0 that a normal end of a run gives, so run_page can tell when the guard ended
// the loop.
constexpr int kGaveUp = 99;

class GtkShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so no test sees a null system.
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (DISPLAY is not set)";
        auto created = platform::WindowSystem::create();
        ASSERT_TRUE(created.ok()) << created.error().text();
        system = std::move(*created);
    }

    // Serves `html` as the main page and runs until the page calls "report"
    // (its arguments are returned) or the app exits otherwise.
    // `more` answers commands of the test's own.
    json run_page(const std::string& html, std::function<void(App&)> on_ready = {},
                  std::function<void(App&, const json&)> on_report = {},
                  std::function<bool(Invocation&)> more = {}) {
        test::FakeAssetTable assets{{"/index.html", html}, {"/assets/x.css", "p{}"}};
        AppContext ctx = make_app_context(assets);
        App app(ctx, *system, opener);
        std::vector<json> reports;
        app.set_invoke_handler([&](App& a, Invocation& call) {
            if (call.command == "echo") {
                call.reply(call.args);
            } else if (call.command == "report") {
                reports.push_back(call.args);
                call.reply(json(nullptr));
                if (on_report) {
                    on_report(a, call.args);
                } else {
                    a.exit(0);
                }
            } else {
                return more && more(call);
            }
            return true;
        });
        // A guard against a hung page, not a speed requirement.
        guard_ = g_timeout_add_seconds(
            60, [](gpointer data) { static_cast<App*>(data)->exit(kGaveUp); return G_SOURCE_REMOVE; }, &app);
        exit_code = app.run(std::move(on_ready));
        if (system->has_window("main")) (void)system->destroy("main");
        if (exit_code != kGaveUp) g_source_remove(guard_);
        EXPECT_NE(exit_code, kGaveUp) << "the page never reported";
        all_reports = reports;
        return reports.empty() ? json() : reports.back();
    }

    std::unique_ptr<platform::WindowSystem> system;
    test::RecordingOpener opener;
    std::vector<json> all_reports;
    int exit_code = -1;

private:
    guint guard_ = 0;
};

TEST_F(GtkShellTest, PageInvokesCommandsAndGetsReplies) {
    json report = run_page(R"(<!doctype html><meta charset="utf-8"><script>
      (async () => {
        const ipc = window.__TAVRIN_IPC__;
        const r = { label: ipc.label };
        r.echo = await ipc.invoke('echo', { n: 41, text: 'zażółć' });
        try { await ipc.invoke('nope'); } catch (e) { r.rejected = e; }
        try { await ipc.invoke('plugin:window|set_size', {}); } catch (e) { r.refused = e; }
        r.version = await ipc.invoke('plugin:app|version');
        r.origin = location.origin;
        r.cssType = (await fetch('/assets/x.css')).headers.get('content-type');
        await ipc.invoke('report', r);
      })();
    </script>)");
    const json expected = {{"label", "main"},
                           {"echo", {{"n", 41}, {"text", "zażółć"}}},
                           {"rejected", "command nope not found"},
                           {"refused", "Command plugin:window|set_size not allowed by ACL"},
                           {"version", "0.2.0"},
                           {"origin", "app://localhost"},
                           {"cssType", "text/css"}};
    // Compared before the loop, because report[key] adds a null member for a missing key and would
    // change the count.
    EXPECT_EQ(report.size(), expected.size()) << report.dump();
    // Member order inside a page's object is the engine's to choose.
    for (const auto& [key, value] : expected.items()) {
        // nlohmann::json keeps object members sorted by key, so converting both sides makes nested
        // objects such as "echo" compare equal in whichever order the page sent them.
        EXPECT_EQ(nlohmann::json(report[key]), nlohmann::json(value)) << key;
    }
}

TEST_F(GtkShellTest, EventsReachPageListeners) {
    // The first event is sent before the page exists; it waits for the listener.
    json last = run_page(
        R"(<!doctype html><script>
          const ipc = window.__TAVRIN_IPC__;
          const h = ipc.transformCallback((e) => ipc.invoke('report', e));
          ipc.invoke('plugin:event|listen', { event: 'greet', target: { kind: 'Any' }, handler: h });
        </script>)",
        [](App& app) { app.emit_to("main", "greet", json{{"who", "early"}}); },
        [](App& app, const json& report) {
            // The run takes two rounds: the report of "early" sends "live" while the page is
            // listening, and the report of "live" ends the loop. That gives exactly two reports.
            if (report["payload"]["who"] == "early") {
                app.emit("greet", json{{"who", "live"}});
            } else {
                app.exit(0);
            }
        });
    // Has to stop the test on failure, because the lines below index into the list.
    ASSERT_EQ(all_reports.size(), 2u);
    EXPECT_EQ(all_reports[0]["event"], "greet");
    // The extra parentheses are needed because the preprocessor splits macro arguments at commas
    // inside braces.
    EXPECT_EQ(all_reports[0]["payload"], (json{{"who", "early"}}));
    EXPECT_TRUE(all_reports[0]["id"].is_number());
    EXPECT_EQ(last["payload"], (json{{"who", "live"}}));
}

TEST_F(GtkShellTest, BlankWebLinksOpenInTheSystemBrowser) {
    // The first click lands on a span inside the link, so the target has to be taken from the
    // enclosing anchor.
    json report = run_page(R"(<!doctype html>
      <a href="https://example.com/privacy" target="_blank"><span id="inner">privacy</span></a>
      <a id="mail" href="mailto:help@example.com" target="_blank">mail</a>
      <a id="local" href="/other.html" target="_blank">local</a>
      <script>
        addEventListener('load', () => {
          document.getElementById('inner').click();
          document.getElementById('mail').click();
          document.getElementById('local').click();
          // The opens above were sent first; their answers come before this one.
          window.__TAVRIN_IPC__.invoke('echo', {}).then(() =>
            window.__TAVRIN_IPC__.invoke('report', { href: location.href }));
        });
      </script>)");
    // Comparing the whole list also shows that the local link was not handed over.
    EXPECT_EQ(opener.urls, (std::vector<std::string>{"https://example.com/privacy", "mailto:help@example.com"}));
    // The page's own address is unchanged, so none of the three clicks navigated the main window
    // away.
    EXPECT_EQ(report["href"], "app://localhost/index.html");
}

// Answers every native message dialog that shows up and records its text.
struct DialogResponder {
    // Given to every dialog after the first. The first is the alert, which gets OK.
    GtkResponseType confirm_answer;
    std::vector<std::string> texts;
    std::vector<bool> had_parent;

    // Runs as a GLib timeout, so it still gets called while an open dialog keeps the page's script
    // waiting.
    static gboolean poll(gpointer data) {
        auto* self = static_cast<DialogResponder*>(data);
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* it = toplevels; it; it = it->next) {
            // Toplevels include the app's own windows and dialogs that are not on screen; only a
            // visible message dialog is waiting for an answer.
            if (!GTK_IS_MESSAGE_DIALOG(it->data) || !gtk_widget_get_visible(GTK_WIDGET(it->data))) continue;
            gchar* text = nullptr;
            // Hands out a newly allocated copy, which is why it is freed below.
            g_object_get(it->data, "text", &text, nullptr);
            self->texts.push_back(text ? text : "");
            self->had_parent.push_back(gtk_window_get_transient_for(GTK_WINDOW(it->data)) != nullptr);
            g_free(text);
            // The text was pushed just before, so a size of 1 means the first dialog. In the
            // "cancelled" case the alert gets OK, the confirm gets CANCEL, and the page reports ok
            // as false.
            gtk_dialog_response(GTK_DIALOG(it->data),
                                self->texts.size() == 1 ? GTK_RESPONSE_OK : self->confirm_answer);
        }
        // Frees only the list; the windows in it belong to GTK.
        g_list_free(toplevels);
        return G_SOURCE_CONTINUE;
    }
};

TEST_F(GtkShellTest, AlertAndConfirmUseNativeDialogs) {
    struct Case {
        const char* name;
        GtkResponseType answer;
        bool confirmed;
    } cases[] = {{"confirmed", GTK_RESPONSE_OK, true}, {"cancelled", GTK_RESPONSE_CANCEL, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DialogResponder responder{c.answer, {}, {}};
        // Started before run_page because that call blocks until the page has reported. It is
        // removed before the responder it points to goes out of scope.
        guint poller = g_timeout_add(50, DialogResponder::poll, &responder);
        json report = run_page(R"(<!doctype html><script>
          addEventListener('load', () => {
            alert('Uwaga');
            const ok = confirm('Na pewno?');
            window.__TAVRIN_IPC__.invoke('report', { ok });
          });
        </script>)");
        g_source_remove(poller);
        EXPECT_EQ(report["ok"], c.confirmed);
        EXPECT_EQ(responder.texts, (std::vector<std::string>{"Uwaga", "Na pewno?"}));
        EXPECT_EQ(responder.had_parent, (std::vector<bool>{true, true}));
    }
}

// Commands answered on other threads, whose last hold on the page's reply
// goes there too: the web engine's objects behind the reply must still be let
// go on the main thread, or the engine's script VM is torn down under it.
TEST_F(GtkShellTest, RepliesAnsweredAndDroppedOnOtherThreadsLeaveThePageWorking) {
    std::mutex mutex;
    std::condition_variable dropped_cv;
    bool drop = false;
    std::vector<std::thread> workers;
    auto more = [&](Invocation& call) {
        if (call.command == "later") {
            workers.emplace_back([&, call = std::move(call)]() mutable {
                call.reply(call.args);
                std::unique_lock lock(mutex);
                dropped_cv.wait(lock, [&] { return drop; });
                call = Invocation{};  // the last reference to the page's reply goes here
            });
            return true;
        }
        if (call.command == "drop") {
            {
                std::lock_guard lock(mutex);
                drop = true;
            }
            dropped_cv.notify_all();
            for (auto& worker : workers) worker.join();
            workers.clear();
            call.reply(json(nullptr));
            return true;
        }
        return false;
    };
    json report = run_page(R"(<!doctype html><script>
      (async () => {
        const ipc = window.__TAVRIN_IPC__;
        const all = [...Array(40).keys()].map((n) => ipc.invoke('later', { n }));
        const answers = (await Promise.all(all)).map((a) => a.n);
        await ipc.invoke('drop', {});
        const again = await ipc.invoke('echo', { n: 'again' });
        await ipc.invoke('report', { answers, again: again.n });
      })();
    </script>)",
                           {}, {}, more);
    json expected = json::array();
    for (int n = 0; n < 40; ++n) expected.push_back(n);
    EXPECT_EQ(report["answers"], expected);
    EXPECT_EQ(report["again"], "again");
    for (auto& worker : workers) worker.join();
}

TEST(MainLoopQueue, RunsOnTheMainThreadNeverOnTheCaller) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    const auto main_thread = std::this_thread::get_id();
    std::vector<std::thread::id> ran_on;
    std::thread caller([&] {
        // Queued while no loop runs: it must wait for the loop, not run here.
        platform::queue_on_main_loop([&] { ran_on.push_back(std::this_thread::get_id()); });
        platform::queue_on_main_loop([&] {
            ran_on.push_back(std::this_thread::get_id());
            g_main_loop_quit(loop);
        });
    });
    caller.join();
    EXPECT_TRUE(ran_on.empty());
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    EXPECT_EQ(ran_on, (std::vector<std::thread::id>{main_thread, main_thread}));
}

// The empty on_report keeps the handler from calling exit, so a code of 0 can only come from the
// window closing. If the loop did not end by itself, the guard would end it with kGaveUp.
TEST_F(GtkShellTest, ClosingTheLastWindowEndsTheLoop) {
    run_page(R"(<!doctype html><script>
      window.__TAVRIN_IPC__.invoke('report', {}).then(() =>
        window.__TAVRIN_IPC__.invoke('plugin:window|close', {}));
    </script>)",
             {}, [](App&, const json&) {});
    EXPECT_EQ(exit_code, 0);
}

}  // namespace
}  // namespace tavrin::shell

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Skipped tests do not count as failures, so a run without a display still returns 0.
    return RUN_ALL_TESTS();
}
