// Each page in the application's own web view, fed with representative data
// through the command handler and events, saved as PNG in the light and the
// dark scheme for a person to look at.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/opener.h"
#include "platform/window_system.h"
#include "shell/app.h"
#include "shell/app_context.h"

namespace tavrin::shell {
namespace {

// Passed to App::exit by the 60-second guard. It differs from 0 (picture written) and from the 1
// of Shot::fail, so the test can tell that the guard has fired and that its timer source no longer
// exists.
constexpr int kGaveUp = 99;

// Wall-clock time, because the page gets the value as a point in time (endsAt) and not as a
// duration.
std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// One page and the script for getting it into a presentable state. The entries in cases() fill
// these fields by position, so reordering them changes the meaning of each entry, and neighbouring
// strings can swap without a compile error.
struct PageCase {
    const char* name;
    WindowSettings window;
    std::map<std::string, json> answers;                   // command -> result
    std::vector<std::pair<std::string, json>> events;      // emitted to the window at start
    std::string ready_after;                               // command that means the data is in ("" = load)
    std::string then_js;                                   // run once ready (e.g. open a view)
    std::string then_ready_after;                          // command that means that view has its data
};

// Decorations are the opposite of transparency: a transparent window gets no title bar. The title
// also has to be the one the finished window carries, since find_view looks the window up by it.
WindowSettings window(std::string label, std::string url, std::string title, int w, int h, bool transparent) {
    WindowSettings s;
    s.label = std::move(label);
    s.url = std::move(url);
    s.title = std::move(title);
    s.width = w;
    s.height = h;
    s.transparent = transparent;
    s.decorations = !transparent;
    return s;
}

json user() {
    return {{"name", "Ola Nowak"}, {"preferredUsername", "ola"}, {"email", "ola.nowak@lo5.edu.pl"}, {"subdomain", "lo5"}};
}

// One IDE without the plugin and one with it, so a single picture shows both states of the list.
json plugin_status() {
    return {{"installs",
             json::array({json{{"product", "IntelliJIdea"}, {"ideVersion", "2025.3"},
                               {"path", "/home/ola/.local/share/JetBrains/IntelliJIdea2025.3"},
                               {"state", "not_installed"}},
                          json{{"product", "IdeaIC"}, {"ideVersion", "2025.3.1"},
                               {"path", "/home/ola/.local/share/JetBrains/IdeaIC2025.3"},
                               {"state", "installed"}, {"version", "1.4.0"}}})},
            {"helpUrl", "https://app.tavrin.app/pomoc/wtyczka-intellij"}};
}

// Answers for the main window. A nullptr value is still an answer: the command is found in the map
// and the page receives JSON null, while a command absent from the map is left unhandled. endsAt
// lies 272 000 ms after this call, so a countdown starts from at most 4 min 32 s and the pictures
// differ slightly between runs.
std::map<std::string, json> main_answers() {
    return {
        {"get_current_user", user()},
        {"list_sessions", json::array({json{{"sessionId", "s1"}, {"lessonName", "Algorytmy i struktury danych — 2b"}}})},
        {"screen_permissions", nullptr},
        {"diag_state", json{{"active", true}, {"sent", 7}, {"endsAt", now_ms() + 272'000}}},
        {"intellij_plugin_status", plugin_status()},
        {"get_app_info", json{{"name", "tavrin"}, {"version", "0.2.0"}, {"logPath", nullptr},
                              {"updateManifestUrl", "https://127.0.0.1:9/v2/latest.json"}}},
        {"get_device_info", json{{"deviceId", "6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b"}, {"deviceName", "ThinkPad Oli"},
                                 {"platform", "linux"}, {"appVersion", "0.2.0"}}},
    };
}

// The entries cover three ways of becoming ready. main-home waits for one command; main-settings
// waits for intellij_plugin_status, clicks, then waits for get_device_info; overlay-frame has an
// empty ready_after and needs only the finished load.
std::vector<PageCase> cases() {
    const auto main = window("main", "index.html", "Zadivavo Tavrin", 420, 560, false);
    return {
        {"main-home", main, main_answers(),
         {{"coordinator:connected", nullptr}, {"screen:sharing", true}, {"update:available", "0.3.0"}},
         "intellij_plugin_status", "", ""},
        {"main-signin", main, {{"get_current_user", nullptr}}, {}, "get_current_user", "", ""},
        {"main-settings", main, main_answers(), {}, "intellij_plugin_status",
         "document.querySelector('[aria-label=\"Ustawienia\"]').click();", "get_device_info"},
        {"consent",
         window("consent", "consent.html", "Zadivavo Tavrin — prośba o sterowanie", 380, 420, false),
         {{"get_pending_consent", json{{"requestId", "r1"}, {"controllerUserId", "u1"},
                                       {"controllerName", "Pani Agnieszka Wiśniewska"}, {"sessionId", "s1"},
                                       {"timeoutSec", 27}}}},
         {}, "get_pending_consent", "", ""},
        {"overlay", window("overlay", "overlay.html", "Zadivavo Tavrin — sterowanie aktywne", 380, 26, true),
         {{"overlay_fit", nullptr}, {"overlay_offset", 0}},
         {{"overlay:show", json{{"controllerName", "Pani Agnieszka"}}}}, "overlay_fit", "", ""},
        {"overlay-frame",
         window("overlay-frame", "overlay-frame.html", "Zadivavo Tavrin — udostępnianie ekranu", 480, 300, true),
         {}, {}, "", "", ""},
    };
}

// Drives one page to the moment it is worth a picture and takes it.
struct Shot {
    // A reference into the vector that cases() returned. The test's range-for keeps that vector
    // alive for the whole loop, which outlives each Shot.
    const PageCase& page;
    std::filesystem::path file;
    App* app = nullptr;
    WebKitWebView* view = nullptr;
    bool loaded = false;
    // Set by the invoke handler when the awaited command has been answered, and cleared again when
    // then_js starts a second wait.
    bool data_in = false;
    bool second_step = false;
    // True from the start of the settle script on, so that a further load event or answer cannot
    // start a second script and a second snapshot.
    bool taking = false;
    bool dark_seen = false;
    std::string failure;

    // The command that counts at the moment. The invoke handler compares against it too, so
    // flipping second_step redirects both places at once.
    const std::string& waiting_for() const { return second_step ? page.then_ready_after : page.ready_after; }

    void maybe_ready() {
        if (taking || !loaded || !(data_in || waiting_for().empty())) return;
        taking = true;
        // Fonts in, every transition that ends at its end, then two frames so
        // the answers have been painted.
        static const char* settle =
            "await document.fonts.ready;"
            "await Promise.all(document.getAnimations()"
            "  .filter(a => a.effect?.getComputedTiming().iterations !== Infinity)"
            "  .map(a => a.finished.catch(() => {})));"
            "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
            "return matchMedia('(prefers-color-scheme: dark)').matches;";
        webkit_web_view_call_async_javascript_function(view, settle, -1, nullptr, nullptr, nullptr, nullptr,
                                                       &Shot::on_settled, this);
    }

    // Runs once for a page without then_js and twice for a page with it: the first pass starts the
    // script and returns to waiting, the second takes the snapshot.
    static void on_settled(GObject* source, GAsyncResult* res, gpointer data) {
        auto* self = static_cast<Shot*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (!value) {
            self->fail(std::string("page script failed: ") + (error ? error->message : "?"));
            g_clear_error(&error);
            return;
        }
        // A second pass overwrites the first value, so the test compares the scheme seen just
        // before the snapshot.
        self->dark_seen = jsc_value_to_boolean(value);
        g_object_unref(value);
        if (!self->page.then_js.empty() && !self->second_step) {
            // The three flags change before the script runs, so the command it triggers is matched
            // against then_ready_after and may call maybe_ready again. A case with then_js
            // therefore needs a then_ready_after, unless its script makes the page load anew;
            // otherwise nothing resumes the shot and the guard ends it.
            self->second_step = true;
            self->data_in = false;
            self->taking = false;
            webkit_web_view_evaluate_javascript(self->view, self->page.then_js.c_str(), -1, nullptr, nullptr, nullptr,
                                                nullptr, nullptr);
            return;
        }
        // Without this option WebKit paints white behind the page, and the see-through parts of
        // the overlay windows would be lost in the PNG.
        const bool transparent = self->page.window.transparent;
        webkit_web_view_get_snapshot(
            self->view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
            transparent ? WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND : WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            &Shot::on_snapshot, self);
    }

    static void on_snapshot(GObject* source, GAsyncResult* res, gpointer data) {
        auto* self = static_cast<Shot*>(data);
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (!surface) {
            self->fail(std::string("snapshot failed: ") + (error ? error->message : "?"));
            g_clear_error(&error);
            return;
        }
        // The status is kept so that the surface is released on both paths, before the failure is
        // reported.
        const auto status = cairo_surface_write_to_png(surface, self->file.c_str());
        cairo_surface_destroy(surface);
        if (status != CAIRO_STATUS_SUCCESS) {
            self->fail("cannot write " + self->file.string());
            return;
        }
        // The only place where a Shot ends the run with 0, so that code stands for a written file.
        self->app->exit(0);
    }

    // The signal also fires for earlier stages such as started and committed; the page is usable
    // for the picture only when loading has finished.
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<Shot*>(data);
        if (event != WEBKIT_LOAD_FINISHED) return;
        self->loaded = true;
        self->maybe_ready();
    }

    // Keeps the text for the test to print after app.run has returned, then ends the loop. app
    // must be set before any callback can come here.
    void fail(std::string text) {
        failure = std::move(text);
        app->exit(1);
    }
};

// Looks through the toplevel windows for one whose direct child is a web view. With equal titles
// the last match wins, so windows of earlier cases must be gone by then. Only the list is freed;
// GTK keeps the windows.
WebKitWebView* find_view(const std::string& title) {
    WebKitWebView* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* it = toplevels; it; it = it->next) {
        if (!GTK_IS_WINDOW(it->data)) continue;
        const char* t = gtk_window_get_title(GTK_WINDOW(it->data));
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(it->data));
        if (t && title == t && child && WEBKIT_IS_WEB_VIEW(child)) found = WEBKIT_WEB_VIEW(child);
    }
    g_list_free(toplevels);
    return found;
}

// Starts nothing, so a page under test cannot open a browser or a folder on the machine that runs
// it.
class NullOpener final : public platform::Opener {
public:
    Status open_url(const std::string&) override { return {}; }
    Status open_folder(const std::string&) override { return {}; }
    Status spawn(const std::string&, const std::vector<std::string>&) override { return {}; }
};

class PageScreenshots : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (DISPLAY is not set)";
        auto created = platform::WindowSystem::create();
        ASSERT_TRUE(created.ok()) << created.error().text();
        system = std::move(*created);
        std::filesystem::create_directories(TAVRIN_PAGES_ARTIFACT_DIR);
    }

    // Also runs when SetUp skipped or failed. system is null then, and the GTK settings are left
    // alone. Otherwise the preference, which holds for the whole process, is put back to light.
    void TearDown() override {
        if (system) g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
    }

    std::unique_ptr<platform::WindowSystem> system;
};

// Six pages in two schemes give twelve files, such as consent-light.png and consent-dark.png. Each
// picture gets its own App on the shared window system, and the first run that does not end with 0
// stops the test.
TEST_F(PageScreenshots, EveryPageInLightAndDark) {
    const AppContext base = build_app_context();
    for (const auto& page : cases()) {
        for (const bool dark : {false, true}) {
            const std::string name = std::string(page.name) + (dark ? "-dark" : "-light");
            SCOPED_TRACE(name);
            // Set before the App exists, so the page meets the wanted scheme from its first load.
            g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE,
                         nullptr);

            AppContext ctx = base;
            ctx.config.windows = {page.window};
            NullOpener opener;
            App app(ctx, *system, opener);
            Shot shot{page, std::filesystem::path(TAVRIN_PAGES_ARTIFACT_DIR) / (name + ".png")};
            shot.app = &app;
            // Removes the picture of an earlier run; otherwise the size check at the end could
            // pass on an old file.
            std::filesystem::remove(shot.file);

            app.set_invoke_handler([&](App&, Invocation& call) {
                auto it = page.answers.find(call.command);
                if (it == page.answers.end()) return false;
                call.reply(it->second);
                // Only the first answer to the awaited command schedules maybe_ready; repeats are
                // answered and otherwise ignored.
                if (call.command == shot.waiting_for() && !shot.data_in) {
                    shot.data_in = true;
                    // After this answer has reached the page.
                    app.run_on_main([&shot] { shot.maybe_ready(); });
                }
                return true;
            });
            // A guard against a hung page, not a speed requirement.
            const guint guard = g_timeout_add_seconds(
                60, [](gpointer data) { static_cast<App*>(data)->exit(kGaveUp); return G_SOURCE_REMOVE; }, &app);
            // Blocks until something calls exit. The callback finds the view and connects to it
            // before emitting the events, and a missing view ends the run at once with a reason.
            const int code = app.run([&](App& a) {
                shot.view = find_view(page.window.title);
                if (!shot.view) {
                    shot.fail("no web view titled " + page.window.title);
                    return;
                }
                g_signal_connect(shot.view, "load-changed", G_CALLBACK(&Shot::on_load_changed), &shot);
                for (const auto& [event, payload] : page.events) a.emit_to(page.window.label, event, payload);
            });
            // The handler was connected with &shot as its data, and shot dies at the end of this
            // iteration.
            if (shot.view) g_signal_handlers_disconnect_by_data(shot.view, &shot);
            // The three main cases share one label and title. A window left over would clash with
            // the next one and could be picked by find_view.
            if (system->has_window(page.window.label)) (void)system->destroy(page.window.label);
            // After kGaveUp the callback has removed its own source, so the id is no longer valid.
            // In the other cases the source must go now, because it holds a pointer to this
            // iteration's app.
            if (code != kGaveUp) g_source_remove(guard);

            ASSERT_EQ(code, 0) << (shot.failure.empty() ? "the page never got ready" : shot.failure);
            EXPECT_EQ(shot.dark_seen, dark) << "the page's prefers-color-scheme does not follow GTK";
            EXPECT_TRUE(std::filesystem::file_size(shot.file) > 0);
        }
    }
}

}  // namespace
}  // namespace tavrin::shell

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
