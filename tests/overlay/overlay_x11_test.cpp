// The overlay windows on a real X server through the GTK backend: the frame
// lets clicks through, the bar takes clicks and the focus only when clicked, the inside of
// the frame shows what is below with and without a compositor, and all
// windows share one web process. Runs its own Xvfb.
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "burst.h"
#include "fake_assets.h"
#include "overlay/overlay_windows.h"
#include "platform/window_system.h"
#include "recording_opener.h"
#include "shell/app.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "x_server.h"

#include "lib/async/block_on.h"

// Last: Xlib's macros (None, Bool) clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>

namespace tavrin::overlay {
namespace {

using tavrin::test::eventually;
constexpr int kScreenW = 1280, kScreenH = 800;
constexpr DisplayRect kShared{100, 50, 1000, 600};
// The bar: x = 100 + (1000 - 360) / 2, y = 50 + 6.
constexpr int kBarX = 420, kBarY = 56;

// Stand-ins for the real pages: a 3-px red frame and a blue bar that
// reports the controller's name and pointer presses.
constexpr const char* kFramePage = R"HTML(<!doctype html><html style="background:transparent">
<body style="margin:0;background:transparent;pointer-events:none">
<div style="position:fixed;inset:0;border:3px solid rgb(255,0,0);box-sizing:border-box"></div></body></html>)HTML";
constexpr const char* kBarPage = R"HTML(<!doctype html><html><body style="margin:0;background:rgb(0,0,255)">
<script>
  const ipc = window.__TAVRIN_IPC__;
  ipc.invoke('plugin:event|listen', { event: 'overlay:show', handler: ipc.transformCallback(
    (e) => ipc.invoke('report', { name: e.payload.controllerName })) });
  addEventListener('pointerdown', () => ipc.invoke('report', { pressed: true }));
</script></body></html>)HTML";

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << "rgb(" << c.r << "," << c.g << "," << c.b << ")";
}
constexpr Rgb kWhite{255, 255, 255}, kRed{255, 0, 0}, kBlue{0, 0, 255};

// The screen as ImageMagick's import sees it (it shows composited output).
std::optional<Rgb> screen_pixel(int x, int y) {
    const std::string path = "/tmp/tavrin-overlay-" + std::to_string(::getpid()) + ".ppm";
    auto done = tavrin::test::run_program({"/usr/bin/import", "-window", "root", "-depth", "8", path});
    if (done.status != 0) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    in.get();
    if (magic != "P6" || max != 255 || x >= w || y >= h) return std::nullopt;
    in.seekg(static_cast<std::streamoff>((static_cast<long>(y) * w + x) * 3), std::ios::cur);
    unsigned char p[3] = {};
    in.read(reinterpret_cast<char*>(p), 3);
    std::filesystem::remove(path);
    return Rgb{p[0], p[1], p[2]};
}

bool pixel_becomes(int x, int y, Rgb want, std::optional<Rgb>& last) {
    for (int i = 0; i < 40; ++i) {  // import takes ~0.1 s: a few seconds at most
        last = screen_pixel(x, y);
        if (last == want) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Web processes started by this process (WebKit names them in comm, cut to 15).
int web_processes() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string comm = line.substr(open + 1, close - open - 1);
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (comm == "WebKitWebProces" && ppid == ::getpid() && state != 'Z') ++count;
    }
    return count;
}

// An ordinary X client under the overlays: a white window with the focus.
class Client {
public:
    Client() : dpy_(XOpenDisplay(nullptr)) {
        if (!dpy_) return;
        XSetWindowAttributes a{};
        a.background_pixel = WhitePixel(dpy_, DefaultScreen(dpy_));
        a.event_mask = ButtonPressMask | StructureNotifyMask | FocusChangeMask;
        window_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, kScreenW, kScreenH, 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &a);
        XMapWindow(dpy_, window_);
        XSync(dpy_, False);
        XEvent e;
        eventually([&] { return XCheckTypedWindowEvent(dpy_, window_, MapNotify, &e); });
        take_focus();
    }
    ~Client() {
        if (dpy_) XCloseDisplay(dpy_);
    }
    bool ok() const { return dpy_ != nullptr; }
    void click(int x, int y) {
        XTestFakeMotionEvent(dpy_, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(dpy_, 1, True, CurrentTime);
        XTestFakeButtonEvent(dpy_, 1, False, CurrentTime);
        XSync(dpy_, False);
    }
    bool got_click() {
        XEvent e;
        return eventually([&] { return XCheckTypedWindowEvent(dpy_, window_, ButtonPress, &e); });
    }
    // Call once another window has the press: had the server sent it here
    // as well, it would be in this connection before the round trip's reply.
    bool no_click_delivered() {
        XSync(dpy_, False);
        XEvent e;
        return !XCheckTypedWindowEvent(dpy_, window_, ButtonPress, &e);
    }
    // Takes the focus until it stays (a window manager may still be settling).
    bool take_focus() {
        return eventually([&] {
            XSetInputFocus(dpy_, window_, RevertToParent, CurrentTime);
            XSync(dpy_, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return has_focus();
        });
    }
    bool has_focus() {
        Window focus = None;
        int revert = 0;
        XGetInputFocus(dpy_, &focus, &revert);
        return focus == window_;
    }

private:
    Display* dpy_ = nullptr;
    Window window_ = None;
};

// A top-level window as the X server has it, found by its title.
struct XWindow {
    int x = 0, y = 0, width = 0, height = 0;
    bool viewable = false;
    std::vector<XRectangle> shape;  // the bounding shape's rectangles
    bool operator==(const XWindow&) const = default;
};
std::ostream& operator<<(std::ostream& out, const XWindow& w) {
    return out << w.width << "x" << w.height << "+" << w.x << "+" << w.y << (w.viewable ? " viewable" : " unmapped")
               << ", " << w.shape.size() << " shape rectangles";
}

class XLook {
public:
    XLook() : dpy_(XOpenDisplay(nullptr)) {}
    ~XLook() {
        if (dpy_) XCloseDisplay(dpy_);
    }
    std::optional<XWindow> find(const std::string& title) {
        if (!dpy_) return std::nullopt;
        Window root = DefaultRootWindow(dpy_), parent = None, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(dpy_, root, &root, &parent, &children, &count)) return std::nullopt;
        std::optional<XWindow> found;
        for (unsigned i = 0; i < count && !found; ++i) {
            if (name_of(children[i]) == title) found = describe(children[i]);
        }
        if (children) XFree(children);
        return found;
    }

private:
    std::string name_of(Window w) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        std::string name;
        if (XGetWindowProperty(dpy_, w, XInternAtom(dpy_, "_NET_WM_NAME", False), 0, 256, False,
                               XInternAtom(dpy_, "UTF8_STRING", False), &type, &format, &items, &after,
                               &data) == Success &&
            data) {
            name.assign(reinterpret_cast<char*>(data), items);
        }
        if (data) XFree(data);
        return name;
    }
    XWindow describe(Window w) {
        XWindow out;
        XWindowAttributes a{};
        XGetWindowAttributes(dpy_, w, &a);
        out.width = a.width;
        out.height = a.height;
        out.viewable = a.map_state == IsViewable;
        Window child = None;
        XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), 0, 0, &out.x, &out.y, &child);
        int count = 0, ordering = 0;
        XRectangle* rects = XShapeGetRectangles(dpy_, w, ShapeBounding, &count, &ordering);
        out.shape.assign(rects, rects + count);
        if (rects) XFree(rects);
        return out;
    }
    Display* dpy_ = nullptr;
};

bool inside(const std::vector<XRectangle>& shape, int x, int y) {
    return std::any_of(shape.begin(), shape.end(), [&](const XRectangle& r) {
        return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
    });
}


class OverlayX11Test : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        auto created = platform::WindowSystem::create();
        ASSERT_TRUE(created.ok()) << created.error().text();
        system = std::move(*created);
    }
    void TearDown() override {
        if (GetParam()) test::XServer::stop_compositor();
    }

    // Runs the app's loop with `drive` on a thread of its own; the loop ends
    // when the last window is gone (or after a minute, as a guard).
    void run(std::function<void(shell::App&, OverlayWindows&)> drive) {
        shell::test::FakeAssetTable assets{{"/overlay-frame.html", kFramePage}, {"/overlay.html", kBarPage}};
        shell::AppContext ctx = shell::make_app_context(assets);
        ctx.config.windows.clear();
        shell::App app(ctx, *system, opener);
        app.set_invoke_handler([this](shell::App&, shell::Invocation& call) {
            if (call.command != "report") return false;
            std::lock_guard lock(mutex);
            reports.push_back(call.args);
            call.reply(shell::json(nullptr));
            return true;
        });
        auto overlays = std::make_shared<Overlays>();
        overlays->set_controller_name("Anna Nowak");
        OverlayWindows windows(app, app, overlays);
        std::thread driver;
        guint guard = g_timeout_add_seconds(
            60, [](gpointer a) { static_cast<shell::App*>(a)->exit(99); return G_SOURCE_REMOVE; }, &app);
        const int code = app.run([&](shell::App& a) {
            driver = std::thread([&] {
                drive(a, windows);
                windows.hide_overlays();  // the last window gone ends the loop
            });
        });
        driver.join();
        if (code != 99) g_source_remove(guard);
        EXPECT_EQ(code, 0);
    }

    bool reported(const shell::json& want) {
        return eventually([&] {
            std::lock_guard lock(mutex);
            return std::find(reports.begin(), reports.end(), want) != reports.end();
        });
    }

    std::unique_ptr<platform::WindowSystem> system;
    shell::test::RecordingOpener opener;
    std::mutex mutex;
    std::vector<shell::json> reports;
};

TEST_P(OverlayX11Test, FramePassesClicksBarTakesThemWithoutTheFocus) {
    const bool composited = GetParam();
    if (composited) { ASSERT_TRUE(test::XServer::start_compositor()) << "picom did not start"; }
    run([&](shell::App&, OverlayWindows& windows) {
        Client client;
        ASSERT_TRUE(client.ok());
        ASSERT_TRUE(client.has_focus());
        ASSERT_TRUE(windows.show_overlays(kShared).ok());
        // Sent as soon as the bar was built; the page listens later.
        EXPECT_TRUE(reported({{"name", "Anna Nowak"}}));

        std::optional<Rgb> seen;
        EXPECT_TRUE(pixel_becomes(kBarX + 180, kBarY + 13, kBlue, seen)) << "bar: " << *seen;
        EXPECT_TRUE(pixel_becomes(101, 300, kRed, seen)) << "frame border: " << *seen;
        EXPECT_TRUE(pixel_becomes(600, 400, kWhite, seen)) << "inside the frame: " << *seen;
        EXPECT_TRUE(pixel_becomes(1098, 648, kRed, seen)) << "frame's far corner: " << *seen;

        client.click(600, 400);
        EXPECT_TRUE(client.got_click()) << "the frame kept the click";
        client.click(101, 300);
        EXPECT_TRUE(client.got_click()) << "the frame's border kept the click";

        client.click(kBarX + 180, kBarY + 13);
        EXPECT_TRUE(reported({{"pressed", true}})) << "the bar did not get the click";
        EXPECT_TRUE(client.no_click_delivered());
        EXPECT_TRUE(client.has_focus()) << "the bar took the focus";
    });
}

TEST_P(OverlayX11Test, AllWindowsShareOneWebProcess) {
    if (GetParam()) GTEST_SKIP() << "independent of the compositor";
    run([&](shell::App& app, OverlayWindows& windows) {
        ASSERT_TRUE(windows.show_overlays(kShared).ok());
        ASSERT_TRUE(reported({{"name", "Anna Nowak"}}));
        EXPECT_TRUE(eventually([] { return web_processes() == 1; })) << web_processes();
        // The first window's view goes; a new one still joins the survivor's process.
        ASSERT_TRUE(app.close_window_by_label("overlay-frame").ok());
        ASSERT_TRUE(eventually([&] { return !app.window_exists("overlay-frame"); }));
        ASSERT_TRUE(windows.show_overlays(kShared).ok());
        ASSERT_TRUE(app.window_exists("overlay-frame"));
        std::optional<Rgb> seen;
        EXPECT_TRUE(pixel_becomes(101, 300, kRed, seen)) << "frame border: " << *seen;
        EXPECT_EQ(web_processes(), 1);
    });
}

// A window manager is what hands the focus over: never on mapping, as usual on a click.
TEST_P(OverlayX11Test, BarTakesTheFocusOnlyWhenClickedUnderAWindowManager) {
    if (GetParam()) GTEST_SKIP() << "independent of the compositor";
    // Under a full parallel run openbox keeps the focus from the test's own
    // client for minutes at a time, before the bar exists; run it by hand
    // with TAVRIN_TEST_WINDOW_MANAGER=1 on an idle machine.
    if (!std::getenv("TAVRIN_TEST_WINDOW_MANAGER")) GTEST_SKIP() << "set TAVRIN_TEST_WINDOW_MANAGER=1 to run";
    ASSERT_TRUE(test::XServer::start_window_manager()) << "openbox did not start";
    bool skipped = false;
    run([&](shell::App& app, OverlayWindows& windows) {
        Client client;
        ASSERT_TRUE(client.ok());
        // On a loaded machine openbox now and then keeps the focus from a
        // fresh client for good: then there is nothing to observe here.
        if (!client.take_focus()) {
            skipped = true;
            app.run_on_main([&app] { app.exit(0); });
            return;
        }
        ASSERT_TRUE(windows.show_overlays(kShared).ok());
        ASSERT_TRUE(reported({{"name", "Anna Nowak"}}));
        // Nothing to wait for but time: a wrong focus change comes within this.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(client.has_focus()) << "showing the bar took the focus";
        client.click(kBarX + 180, kBarY + 13);
        EXPECT_TRUE(reported({{"pressed", true}})) << "the bar did not get the click";
        EXPECT_TRUE(eventually([&] { return !client.has_focus(); }))
            << "a click hands the bar the keyboard (its Ctrl+Esc needs it)";
    });
    test::XServer::stop_window_manager();
    if (skipped) GTEST_SKIP() << "the window manager never let the test client take the focus";
}

// After a fit the bar's window has the pill's size, centred on the shared
// display, in physical pixels at the screen's scale (run once more with
// GDK_SCALE=2); without a compositor it is cut to the pill's rounded shape.
TEST_P(OverlayX11Test, BarWindowTakesThePillsSizeAndShape) {
    const bool composited = GetParam();
    if (composited) { ASSERT_TRUE(test::XServer::start_compositor()) << "picom did not start"; }
    run([&](shell::App& app, OverlayWindows& windows) {
        Client client;
        ASSERT_TRUE(client.ok());
        ASSERT_TRUE(windows.show_overlays(kShared).ok());
        ASSERT_TRUE(reported({{"name", "Anna Nowak"}}));
        const int scale = app.window_scale(kBarLabel);
        if (const char* wanted = std::getenv("GDK_SCALE")) {
            EXPECT_EQ(scale, std::atoi(wanted));
        }

        async::block_on(windows.overlay_fit(347.6));
        const int width = 348 * scale, height = 26 * scale;
        const int x = kShared.left + (static_cast<int>(kShared.width) - width) / 2, y = kShared.top + 6;
        // Where nothing composites, the shape cut to the pill: its edges in,
        // its corners out; else one rectangle, the whole window.
        auto shaped = [&](const std::vector<XRectangle>& shape) {
            return inside(shape, width / 2, 0) && inside(shape, 0, height / 2) &&
                   inside(shape, width - 1, height / 2) && inside(shape, 0, 0) == composited &&
                   inside(shape, width - 1, height - 1) == composited &&
                   !inside(shape, width, height / 2) && (shape.size() == 1) == composited;
        };
        XLook look;
        std::optional<XWindow> bar;
        EXPECT_TRUE(eventually([&] {
            bar = look.find(kBarTitle);
            return bar && bar->viewable && bar->x == x && bar->y == y && bar->width == width &&
                   bar->height == height && shaped(bar->shape);
        })) << (bar ? ::testing::PrintToString(*bar) : "no bar window");
        ASSERT_TRUE(bar);
        if (!composited) {
            std::optional<Rgb> seen;
            EXPECT_TRUE(pixel_becomes(x, y, kWhite, seen)) << "beside the pill's corner: " << *seen;
            EXPECT_TRUE(pixel_becomes(x + width, y + height / 2, kWhite, seen)) << "right of the pill: " << *seen;
        }
    });
}

// Shows and hides asked in a burst end with what the last one asked, on the
// real main loop: nothing left on screen after a final hide, and a final
// show's windows stay.
TEST_P(OverlayX11Test, TheLastRequestOfABurstDecides) {
    if (GetParam()) GTEST_SKIP() << "independent of the compositor";
    run([&](shell::App& app, OverlayWindows& windows) {
        // Keeps the loop running while a hide leaves no overlay window.
        platform::WindowSettings keeper = overlay_window_settings("keeper", "overlay-frame.html", "keeper");
        ASSERT_TRUE(app.build_window(keeper).ok());
        std::minstd_rand random(std::random_device{}());
        XLook look;
        for (int burst = 0; burst < 15; ++burst) {
            SCOPED_TRACE("burst " + std::to_string(burst));
            const auto asked = test::request_burst(windows, kShared, random, 6);
            ASSERT_TRUE(asked) << "the requests' tasks did not end";
            const bool last = *asked;
            ASSERT_EQ(app.window_exists(kBarLabel), last);
            ASSERT_EQ(app.window_exists(kFrameLabel), last);
            if (last) {
                ASSERT_TRUE(eventually([&] {
                    auto bar = look.find(kBarTitle);
                    return bar && bar->viewable;
                }));
            } else {
                ASSERT_TRUE(eventually([&] { return !look.find(kBarTitle); })) << "the bar's X window stays";
            }
            // Nothing undoes the outcome afterwards.
            EXPECT_FALSE(eventually([&] { return app.window_exists(kBarLabel) != last; },
                                    std::chrono::milliseconds(400)));
        }
        (void)app.destroy_window_by_label("keeper");
    });
}

INSTANTIATE_TEST_SUITE_P(Compositor, OverlayX11Test, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "WithCompositor" : "WithoutCompositor"; });

}  // namespace
}  // namespace tavrin::overlay

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!GTEST_FLAG_GET(list_tests) && !tavrin::overlay::test::XServer::start(tavrin::overlay::kScreenW,
                                                                             tavrin::overlay::kScreenH)) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
