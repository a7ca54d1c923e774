// The AppIndicator tray seen from the notification area: a fake host on the
// test's session bus reads the exported menu and icon and clicks items, as a
// desktop panel would.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include "fake_status_host.h"
#include "platform/fake/fake_displays.h"
#include "platform/tray.h"
#include "support/eventually.h"
#include "tray/app_tray.h"
#include "tray/tray_icon_image.h"
#include "tray_doubles.h"

namespace tavrin::tray {
namespace {

using fakes::Collaborators;
using fakes::FakeStatusHost;
using fakes::MenuNode;
using fakes::RecordingWindows;
using test::eventually;

// The window loop of the program, on a thread of the test: GTK, the
// indicator and its dbusmenu live here.
class GtkThread {
public:
    // Returns once GTK and the tray exist on the new thread. That thread sets loop_ and tray_
    // before it fulfils the promise, so the caller sees both after reading the future.
    static std::unique_ptr<GtkThread> start() {
        auto gtk = std::unique_ptr<GtkThread>(new GtkThread());
        std::promise<bool> ready;
        auto started = ready.get_future();
        gtk->thread_ = std::thread([raw = gtk.get(), &ready] {
            if (!gtk_init_check(nullptr, nullptr)) {
                ready.set_value(false);
                return;
            }
            // A null context means the default one, the same context that run() posts to and GTK
            // uses.
            raw->loop_ = g_main_loop_new(nullptr, FALSE);
            auto tray = platform::Tray::create();
            if (!tray) {
                ready.set_value(false);
                return;
            }
            raw->tray_ = std::move(tray.value());
            ready.set_value(true);
            g_main_loop_run(raw->loop_);
            raw->tray_.reset();  // on the main thread, like every tray operation
        });
        if (started.wait_for(std::chrono::seconds(20)) != std::future_status::ready || !started.get()) {
            gtk->thread_.join();
            return nullptr;
        }
        return gtk;
    }

    ~GtkThread() {
        // run() returns after the quit request has executed. The join then waits for the thread to
        // drop the tray, and only after that can the loop be released.
        run([this] { g_main_loop_quit(loop_); });
        thread_.join();
        g_main_loop_unref(loop_);
    }

    platform::Tray& tray() { return *tray_; }

    // Runs `fn` on the loop's thread and waits (bounded) for it.
    template <class F>
    auto run(F fn) -> decltype(fn()) {
        using R = decltype(fn());
        // A packaged_task can only be moved while std::function needs something copyable, so the
        // task sits behind a shared_ptr. An exception thrown by fn is kept in the future and
        // rethrown to the caller by get().
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
        auto result = task->get_future();
        auto* posted = new std::function<void()>([task] { (*task)(); });
        GSource* source = g_idle_source_new();
        // The source fires once, and its destroy notifier deletes the posted function, even if the
        // source is dropped without having run.
        g_source_set_callback(
            source,
            [](gpointer f) {
                (*static_cast<std::function<void()>*>(f))();
                return G_SOURCE_REMOVE;
            },
            posted, [](gpointer f) { delete static_cast<std::function<void()>*>(f); });
        g_source_attach(source, g_main_context_default());
        g_source_unref(source);
        // fn may refer to the caller's stack, so returning while it is still queued would leave it
        // with dangling references; the process aborts instead. Calling run() from the loop's own
        // thread ends here too, because the task could not start while that thread waits.
        if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) std::abort();
        return result.get();
    }

private:
    GtkThread() = default;
    std::thread thread_;
    GMainLoop* loop_ = nullptr;
    std::unique_ptr<platform::Tray> tray_;
};

using fakes::monitor;

// The labels of a menu level; "---" for a separator, "*" after a checked item.
std::vector<std::string> level(const MenuNode& node) {
    // Covers only the direct children of the node; a submenu's entries are read by passing the
    // submenu itself. Hidden items are left out, so expected lists name just what a user would
    // see.
    std::vector<std::string> out;
    for (const auto& child : node.children) {
        if (!child.visible) continue;
        if (child.type == "separator") {
            out.push_back("---");
        } else {
            // A checkmark item "Ekran 1" with state 1 reads "Ekran 1 *", and with state 0 it reads
            // "Ekran 1".
            out.push_back(child.label + (child.toggle_type == "checkmark" && child.toggle_state == 1 ? " *" : ""));
        }
    }
    return out;
}

// The bus connection, the fake host and the GTK thread are shared by the whole suite, while each
// test gets its own AppTray and doubles. A failed suite setup is stored as text, and SetUp reports
// it in each test.
class AppIndicatorTrayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Leaves the shared pointers null with no error text; SetUp repeats this check and skips
        // before it would use them.
        if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) return;
        // The indicator registers over the process's shared session
        // connection; held for the suite so it stays the same one.
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!bus_) {
            setup_error_ = "no session bus";
            return;
        }
        // The host runs before GTK starts, so a watcher is already present when the indicator
        // looks for one. It keeps only items under this connection's unique name, so another
        // program on a developer's desktop cannot replace the item being tested.
        auto started = FakeStatusHost::start(g_dbus_connection_get_unique_name(bus_));
        if (!started) {
            setup_error_ = started.error().text();
            return;
        }
        host_ = std::move(started.value()).release();
        gtk_ = GtkThread::start().release();
        if (!gtk_) setup_error_ = "GTK or the tray did not start";
    }

    static void TearDownTestSuite() {
        // The tray goes first, while the host and the bus connection it talks to still exist.
        // After a skipped suite these pointers are null and the deletes do nothing.
        delete gtk_;
        gtk_ = nullptr;
        delete host_;
        host_ = nullptr;
        if (bus_) g_object_unref(bus_);
        bus_ = nullptr;
    }

    void SetUp() override {
        if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
            GTEST_SKIP() << "needs an X display and a session bus";
        }
        ASSERT_TRUE(setup_error_.empty()) << setup_error_;
        // With two monitors the menu has the display submenu; the consent test later drops to one
        // and expects it gone.
        displays_.set_monitors(std::vector{monitor("1", 0, true), monitor("2", 1920, false)});
        tray_ = AppTray::create(gtk_->tray(), displays_, selected_, windows_, collaborators_.actions(selected_));
        // The first build is run on the GTK thread, and its result comes back through run().
        ASSERT_TRUE(gtk_->run([this] { return tray_->build_first_tray(); }).ok());
    }

    void TearDown() override {
        // TearDown runs even when SetUp skipped or failed, and then there may be no tray.
        if (tray_) tray_->remove();
    }

    // Waits until the exported top level reads `expected`.
    ::testing::AssertionResult menu_reads(const std::vector<std::string>& expected) {
        // Both live outside the polling lambda so that a failure can show the last menu read. The
        // error text is that of the latest failed read and stays even if later reads succeeded.
        std::vector<std::string> seen;
        std::string error;
        const bool ok = eventually([&] {
            auto layout = host_->menu_layout();
            if (!layout) {
                error = layout.error().text();
                return false;
            }
            seen = level(*layout);
            return seen == expected;
        });
        if (ok) return ::testing::AssertionSuccess();
        std::string shown;
        for (const auto& s : seen) shown += "\n  " + s;
        return ::testing::AssertionFailure() << "menu reads:" << shown << (error.empty() ? "" : "\nlast error: " + error);
    }

    // Clicks the exported item with that label.
    void click(const std::string& label) {
        // Reads the layout afresh, because an id from an earlier read may not survive a rebuild.
        // There is no retry, so the item has to be exported already. A failed ASSERT leaves only
        // this helper, and the test itself carries on.
        auto layout = host_->menu_layout();
        ASSERT_TRUE(layout.ok()) << layout.error().text();
        // The search covers the whole tree, so submenu entries can be clicked too. The label is
        // the exported one, without the " *" that level() adds.
        const MenuNode* node = fakes::find_by_label(*layout, label);
        ASSERT_NE(node, nullptr) << label;
        const Status clicked = host_->click(node->id);
        ASSERT_TRUE(clicked.ok()) << clicked.error().text();
    }

    // Finds the icon as a panel would, by theme directory and icon name, and decodes the PNG. It
    // gives nullopt while a property or the file cannot be read, and an empty vector for an image
    // without four channels including alpha. Neither equals a drawn icon, so callers can simply
    // poll.
    std::optional<std::vector<std::uint8_t>> exported_icon_pixels() {
        auto dir = host_->item_property("IconThemePath");
        auto name = host_->item_property("IconName");
        if (!dir || !name) return std::nullopt;
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file((*dir + "/" + *name + ".png").c_str(), nullptr);
        if (!pixbuf) return std::nullopt;
        std::vector<std::uint8_t> rgba;
        if (gdk_pixbuf_get_has_alpha(pixbuf) && gdk_pixbuf_get_n_channels(pixbuf) == 4) {
            const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
            const int stride = gdk_pixbuf_get_rowstride(pixbuf);
            const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
            // Rows may be padded, so only width * 4 bytes of each are copied: 88 for a 22 pixel
            // wide icon, whatever the stride. The result is tightly packed and can be compared
            // directly with the drawn image.
            for (int y = 0; y < height; ++y) rgba.insert(rgba.end(), pixels + y * stride, pixels + y * stride + width * 4);
        }
        g_object_unref(pixbuf);
        return rgba;
    }

    static inline std::string setup_error_;
    static inline GDBusConnection* bus_ = nullptr;
    static inline FakeStatusHost* host_ = nullptr;
    static inline GtkThread* gtk_ = nullptr;

    platform::fake::FakeDisplays displays_;
    capture::SelectedDisplay selected_;
    RecordingWindows windows_;
    Collaborators collaborators_;
    // Declared last and so released first, before the doubles above that were passed to its
    // create().
    std::shared_ptr<AppTray> tray_;
};

// The top level with two displays and no consent request. The display entries are missing because
// they sit one level down.
const std::vector<std::string> kIdleMenu = {"Zatrzymaj udostępnianie", "Udostępniany ekran", "---", "Pokaż okno",
                                            "Zakończ"};

TEST_F(AppIndicatorTrayTest, ExportsTheFirstMenuAndIdleIcon) {
    ASSERT_TRUE(menu_reads(kIdleMenu));
    auto layout = host_->menu_layout();
    ASSERT_TRUE(layout.ok());
    const MenuNode* submenu = fakes::find_by_label(*layout, "Udostępniany ekran");
    ASSERT_NE(submenu, nullptr);
    EXPECT_EQ(submenu->children_display, "submenu");
    // Display 1 is both the main one and the one selected at the start, hence the check mark on
    // it.
    EXPECT_EQ(level(*submenu), (std::vector<std::string>{"Ekran 1 — 1920×1080 (główny) *", "Ekran 2 — 1920×1080"}));
    for (const auto& item : layout->children) EXPECT_TRUE(item.enabled) << item.label;

    EXPECT_EQ(host_->item_property("Status").value_or(""), "Active");
    // Compared pixel by pixel with a fresh drawing, and polled, since an unreadable icon counts as
    // not equal yet.
    ASSERT_TRUE(eventually([&] { return exported_icon_pixels() == draw_tray_icon(kIdleColour).rgba; }));
}

TEST_F(AppIndicatorTrayTest, ClicksArriveAsTheirActions) {
    // click() reads the menu only once, so the test first waits until the menu is complete.
    ASSERT_TRUE(menu_reads(kIdleMenu));

    click("Pokaż okno");
    EXPECT_TRUE(eventually([&] { return windows_.shown_windows() == std::vector<std::string>{"main"}; }));

    click("Zatrzymaj udostępnianie");
    // The recorded calls add up over the test: this is the first, and the display choice below
    // must be the second.
    EXPECT_TRUE(eventually([&] { return collaborators_.calls() == std::vector<std::string>{"revoke controllee_stopped"}; }));

    // Choosing the second display rebuilds the menu with its check mark.
    click("Ekran 2 — 1920×1080");
    EXPECT_TRUE(eventually([&] { return collaborators_.calls().size() == 2; }));
    EXPECT_EQ(collaborators_.calls().back(), "select 2");
    // menu_reads() sees only the top level, so the moved check mark is polled for inside the
    // submenu. A failed read or a missing submenu counts as not yet.
    EXPECT_TRUE(eventually([&] {
        auto layout = host_->menu_layout();
        if (!layout) return false;
        const MenuNode* submenu = fakes::find_by_label(*layout, "Udostępniany ekran");
        return submenu && level(*submenu) == std::vector<std::string>{"Ekran 1 — 1920×1080 (główny)",
                                                                       "Ekran 2 — 1920×1080 *"};
    }));
}

TEST_F(AppIndicatorTrayTest, ConsentRebuildsTheWholeMenuFromAnotherThread) {
    ASSERT_TRUE(menu_reads(kIdleMenu));
    // From the test's thread: the operation waits for the loop's thread.
    tray_->set_tray_consent("Anna Kowalska");
    // The two consent items take the place of the stop item, and the rest of the menu keeps its
    // order.
    EXPECT_TRUE(menu_reads(
        {"✓ Pozwól sterować: Anna Kowalska", "✗ Odmów", "Udostępniany ekran", "---", "Pokaż okno", "Zakończ"}));

    // The menu label carries only the person's name; the id in the expected "grant req-7" comes
    // from this pending request.
    collaborators_.set_pending(PendingRequest{"req-7", "Anna Kowalska"});
    click("✓ Pozwól sterować: Anna Kowalska");
    EXPECT_TRUE(eventually([&] { return collaborators_.calls() == std::vector<std::string>{"grant req-7"}; }));

    // The monitor is removed before the consent is cleared, so the rebuild that follows has to
    // pick up both changes: the stop item returns, and with one display left the submenu
    // disappears.
    displays_.set_monitors(std::vector{monitor("1", 0, true)});
    tray_->set_tray_consent(std::nullopt);
    EXPECT_TRUE(menu_reads({"Zatrzymaj udostępnianie", "---", "Pokaż okno", "Zakończ"}));
}

TEST_F(AppIndicatorTrayTest, IconImageFollowsSharing) {
    // Waiting for the idle image first makes sure that the active one seen next results from the
    // update. The last step checks that the change also works in the other direction.
    ASSERT_TRUE(eventually([&] { return exported_icon_pixels() == draw_tray_icon(kIdleColour).rgba; }));
    tray_->update_tray_icon(true);
    EXPECT_TRUE(eventually([&] { return exported_icon_pixels() == draw_tray_icon(kActiveColour).rgba; }));
    tray_->update_tray_icon(false);
    EXPECT_TRUE(eventually([&] { return exported_icon_pixels() == draw_tray_icon(kIdleColour).rgba; }));
}

}  // namespace
}  // namespace tavrin::tray
