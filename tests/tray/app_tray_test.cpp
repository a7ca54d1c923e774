/*
 * Tests AppTray over a fake tray, displays and windows and a set of recording collaborators. Tests
 * build the first tray, then click menu entries by id or call the tray's setters, and read the
 * outcome from the fake icon, the recorded calls or the log. A click's work may finish after
 * click() returns, so those tests poll with eventually before they compare. Where nothing should
 * happen, a later click that does leave a trace shows that the earlier ones left none.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "platform/fake/fake_displays.h"
#include "platform/fake/fake_tray.h"
#include "support/eventually.h"
#include "tray/app_tray.h"
#include "tray/tray_icon_image.h"
#include "tray_doubles.h"

namespace tavrin::tray {
namespace {

using test::LogCapture;
using platform::TrayMenu;
using platform::TrayMenuEntry;
using test::eventually;
using fakes::Collaborators;
using fakes::RecordingWindows;

using fakes::monitor;

// Searches depth first, so entries inside submenus are found too. The result points into `menu`
// and is valid only as long as that menu: on the temporary from menu() it must be used within the
// same expression.
const TrayMenuEntry* find(const TrayMenu& menu, const std::string& id) {
    for (const auto& e : menu) {
        if (e.id == id) return &e;
        if (auto* inner = find(e.entries, id)) return inner;
    }
    return nullptr;
}

// Top level only: a submenu shows up as its own title, without its entries, and the empty strings
// in the expected lists are entries without text.
std::vector<std::string> texts(const TrayMenu& menu) {
    std::vector<std::string> out;
    for (const auto& e : menu) out.push_back(e.text);
    return out;
}

// Builds the tray object but not the icon, so each test decides when build_first_tray runs and can
// make it fail or call the setters before it.
class AppTrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Two displays, because the display submenu is left out when there is only one.
        displays.set_monitors(std::vector{monitor("1", 0, true), monitor("2", 1920, false)});
        tray = AppTray::create(platform_tray, displays, selected, windows, collaborators.actions(selected));
    }

    // Returns a copy of the current menu. The icon must exist, since the lookup is dereferenced
    // unchecked; after a rebuild, call it again to see the new menu.
    TrayMenu menu() { return platform_tray.icon("main")->settings.menu; }

    bool menu_has(const std::string& id) { return find(menu(), id) != nullptr; }

    platform::fake::FakeTray platform_tray;
    platform::fake::FakeDisplays displays;
    capture::SelectedDisplay selected;
    RecordingWindows windows;
    Collaborators collaborators;
    // Declared last, so the fixture lets go of it before the fakes it was created over are
    // destroyed.
    std::shared_ptr<AppTray> tray;
};

TEST_F(AppTrayTest, FirstTrayIsIdleWithoutPendingRequest) {
    ASSERT_TRUE(tray->build_first_tray().ok());
    const auto icon = platform_tray.icon("main");
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->settings.image, draw_tray_icon(kIdleColour));
    EXPECT_TRUE(icon->settings.template_image);
    EXPECT_EQ(icon->settings.tooltip, std::nullopt);
    EXPECT_EQ(texts(icon->settings.menu),
              (std::vector<std::string>{"Zatrzymaj udostępnianie", "Udostępniany ekran", "", "Pokaż okno", "Zakończ"}));
    // Display 1 is ticked although the test has selected nothing yet.
    EXPECT_TRUE(find(icon->settings.menu, "tray_display_1")->checked);
}

TEST_F(AppTrayTest, FirstTrayFailureFailsTheSetUp) {
    // The fake refuses the icon, and the test expects its message to come back from
    // build_first_tray unchanged.
    platform_tray.fail("add_icon", "no notification area");
    const Status built = tray->build_first_tray();
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error().text(), "no notification area");
}

TEST_F(AppTrayTest, ConsentRebuildsTheWholeMenuFromCurrentDisplays) {
    ASSERT_TRUE(tray->build_first_tray().ok());

    tray->set_tray_consent("Anna");
    EXPECT_TRUE(menu_has("tray_consent_allow"));
    EXPECT_EQ(find(menu(), "tray_consent_allow")->text, "✓ Pozwól sterować: Anna");
    EXPECT_TRUE(menu_has("tray_consent_deny"));
    // The consent pair takes the place of the stop entry; the two are not offered together.
    EXPECT_FALSE(menu_has("tray_stop_share"));

    // A display unplugged meanwhile: the next rebuild drops the submenu.
    displays.set_monitors(std::vector{monitor("1", 0, true)});
    tray->set_tray_consent(std::nullopt);
    EXPECT_EQ(texts(menu()), (std::vector<std::string>{"Zatrzymaj udostępnianie", "", "Pokaż okno", "Zakończ"}));
    // One set for each of the two consent calls. The first menu comes with the icon and is not
    // counted.
    EXPECT_EQ(platform_tray.icon("main")->menu_sets, 2);
}

TEST_F(AppTrayTest, WithoutTheIconNothingIsBuiltOrSet) {
    // Before the first build there is no icon, and neither call may create one.
    tray->set_tray_consent("Anna");
    tray->update_tray_icon(true);
    EXPECT_FALSE(platform_tray.has_icon("main"));

    ASSERT_TRUE(tray->build_first_tray().ok());
    // The same rule after removal: a late consent change must not bring the icon back.
    tray->remove();
    tray->set_tray_consent("Anna");
    EXPECT_FALSE(platform_tray.icon("main"));
}

TEST_F(AppTrayTest, RefusedMenuOrImageLeavesThePreviousOne) {
    ASSERT_TRUE(tray->build_first_tray().ok());
    platform_tray.fail("set_menu", "refused");
    platform_tray.fail("set_image", "refused");
    tray->set_tray_consent("Anna");
    tray->update_tray_icon(true);
    // The consent menu has no stop entry, so finding one proves that the old menu is still in
    // place.
    EXPECT_TRUE(menu_has("tray_stop_share"));
    EXPECT_EQ(platform_tray.icon("main")->settings.image, draw_tray_icon(kIdleColour));
}

TEST_F(AppTrayTest, ImageFollowsSharing) {
    ASSERT_TRUE(tray->build_first_tray().ok());
    tray->update_tray_icon(true);
    EXPECT_EQ(platform_tray.icon("main")->settings.image, draw_tray_icon(kActiveColour));
    tray->update_tray_icon(false);
    EXPECT_EQ(platform_tray.icon("main")->settings.image, draw_tray_icon(kIdleColour));
    // Counts the two changes only; the idle image the icon was created with is not a set.
    EXPECT_EQ(platform_tray.icon("main")->image_sets, 2);
}

TEST_F(AppTrayTest, TooltipAndTitleAreSetAndCleared) {
    ASSERT_TRUE(tray->build_first_tray().ok());
    tray->set_tooltip("Aktualizuję Zadivavoa Tavrin…");
    tray->set_title("Aktualizuję…");
    EXPECT_EQ(platform_tray.icon("main")->settings.tooltip, "Aktualizuję Zadivavoa Tavrin…");
    EXPECT_EQ(platform_tray.icon("main")->title, "Aktualizuję…");
    // An absent value must clear the text, not leave the earlier one standing.
    tray->set_tooltip(std::nullopt);
    tray->set_title(std::nullopt);
    EXPECT_EQ(platform_tray.icon("main")->settings.tooltip, std::nullopt);
    EXPECT_EQ(platform_tray.icon("main")->title, std::nullopt);
}

TEST_F(AppTrayTest, ClicksReachTheirActions) {
    ASSERT_TRUE(tray->build_first_tray().ok());
    // The request id set here is what the allow and deny entries must pass on, hence "grant req-1"
    // and "deny req-1" below.
    collaborators.set_pending(PendingRequest{"req-1", "Anna"});
    // Each entry's id with the call it must lead to. A leading plus in a display number is
    // accepted: "tray_display_+2" selects 2.
    struct Case {
        const char* id;
        const char* call;
    } cases[] = {
        {"tray_quit", "exit 0"},
        {"tray_stop_share", "revoke controllee_stopped"},
        {"tray_consent_deny", "deny req-1"},
        {"tray_consent_allow", "grant req-1"},
        {"tray_display_+2", "select 2"},
        {"tray_display_1", "select 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // Counted before the click, so that the wait ends on this click's call and back() is not
        // one left by the case before.
        const std::size_t before = collaborators.calls().size();
        ASSERT_TRUE(platform_tray.click("main", c.id));
        ASSERT_TRUE(eventually([&] { return collaborators.calls().size() > before; }));
        EXPECT_EQ(collaborators.calls().back(), c.call);
    }

    ASSERT_TRUE(platform_tray.click("main", "tray_show"));
    // Checked without waiting: the window is expected to be shown by the time click() returns.
    EXPECT_EQ(windows.shown_windows(), std::vector<std::string>{"main"});
}

TEST_F(AppTrayTest, InvalidDisplayIdsWarnAndOtherIdsDoNothing) {
    ASSERT_TRUE(tray->build_first_tray().ok());
    // Created after the first build, so lines logged by the set-up are not counted.
    LogCapture log;
    // No number, a negative one, a letter, and 4294967296, which is one more than an unsigned
    // 32-bit id can hold and would wrap to 0 if it were cut down.
    const char* invalid[] = {"tray_display_", "tray_display_-1", "tray_display_x", "tray_display_4294967296"};
    for (const char* id : invalid) ASSERT_TRUE(platform_tray.click("main", id));
    // Ids are matched exactly: another case, a trailing space or a mere prefix of a known id is no
    // match, and none of these may log the display warning.
    const char* unknown[] = {"TRAY_SHOW", "tray_show ", "tray_consent", "", "main"};
    for (const char* id : unknown) ASSERT_TRUE(platform_tray.click("main", id));

    // One warning for each of the four bad display ids and none for the five unknown ids.
    EXPECT_EQ(log.count("pozycja menu ekranu bez poprawnego id"), 4u);
    EXPECT_EQ(log.count("id=\"tray_display_-1\""), 1u) << log.lines();
    // The clicks above started nothing: the next task's call is the only one.
    const int menus = platform_tray.icon("main")->menu_sets;
    ASSERT_TRUE(platform_tray.click("main", "tray_display_5"));
    ASSERT_TRUE(eventually([&] { return !collaborators.calls().empty(); }));
    // The task ends with the menu's rebuild; it must not outlive the tray.
    ASSERT_TRUE(eventually([&] { return platform_tray.icon("main")->menu_sets > menus; }));
    EXPECT_EQ(collaborators.calls(), std::vector<std::string>{"select 5"});
    EXPECT_TRUE(windows.shown_windows().empty());
    // No monitor has the id 5, yet it is stored: the choice is not checked against the connected
    // displays.
    EXPECT_EQ(selected.index.load(), 5u);
}

TEST_F(AppTrayTest, AnswersWithoutPendingRequest) {
    ASSERT_TRUE(tray->build_first_tray().ok());
    LogCapture log;
    ASSERT_TRUE(platform_tray.click("main", "tray_consent_allow"));
    // Waiting for the log line shows that the allow click has been dealt with before the next one
    // is made.
    ASSERT_TRUE(eventually([&] { return log.count("tray consent allow — brak pending requestu") == 1; }));
    ASSERT_TRUE(platform_tray.click("main", "tray_consent_deny"));
    // Stop still revokes while nothing is shared: the consent side turns it idle.
    ASSERT_TRUE(platform_tray.click("main", "tray_stop_share"));
    ASSERT_TRUE(eventually([&] { return !collaborators.calls().empty(); }));
    // The exact list also proves that neither allow nor deny reached the collaborators without a
    // request.
    EXPECT_EQ(collaborators.calls(), std::vector<std::string>{"revoke controllee_stopped"});
}

TEST_F(AppTrayTest, FailedGrantIsLoggedWithItsError) {
    ASSERT_TRUE(tray->build_first_tray().ok());
    collaborators.set_pending(PendingRequest{"req-9", "Anna"});
    // The grant is still attempted for the pending request, but the collaborator answers with this
    // error.
    collaborators.grant_result = make_error("request_id=req-9 przestal byc aktualny");
    LogCapture log;
    ASSERT_TRUE(platform_tray.click("main", "tray_consent_allow"));
    ASSERT_TRUE(eventually([&] { return log.count("tray consent allow → on_grant failed") == 1; }));
    // The collaborator's own text must appear in the log as a quoted error field, exactly once.
    EXPECT_EQ(log.count("error=\"request_id=req-9 przestal byc aktualny\""), 1u) << log.lines();
}

// Choosing a display rebuilds the whole menu, so the rebuild has to look up the pending request
// again, or an open question would vanish from the menu. An empty teacher name falls back to
// "Nauczyciel".
TEST_F(AppTrayTest, DisplayChoiceRebuildsTheMenuForTheConsentState) {
    ASSERT_TRUE(tray->build_first_tray().ok());
    struct Case {
        const char* name;
        std::optional<PendingRequest> pending;
        const char* first_item;
        const char* first_text;
    } cases[] = {
        {"request with an empty teacher name", PendingRequest{"req-1", ""}, "tray_consent_allow",
         "✓ Pozwól sterować: Nauczyciel"},
        {"named teacher", PendingRequest{"req-2", "Jan"}, "tray_consent_allow", "✓ Pozwól sterować: Jan"},
        {"no request", std::nullopt, "tray_stop_share", "Zatrzymaj udostępnianie"},
    };
    std::uint32_t display = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        collaborators.set_pending(c.pending);
        // Alternates 2, 1, 2 over the three cases, so each click moves the selection to the other
        // display.
        display = display == 1 ? 2 : 1;
        // Taken before the click; waiting for a higher count keeps the checks below from reading
        // the menu of the previous round.
        const int sets = platform_tray.icon("main")->menu_sets;
        ASSERT_TRUE(platform_tray.click("main", "tray_display_" + std::to_string(display)));
        ASSERT_TRUE(eventually([&] { return platform_tray.icon("main")->menu_sets > sets; }));
        // One copy serves all the checks, so they look at the same menu and the pointers from find
        // stay valid.
        const TrayMenu m = menu();
        EXPECT_EQ(m.front().id, c.first_item);
        EXPECT_EQ(m.front().text, c.first_text);
        const std::string other = display == 1 ? "tray_display_2" : "tray_display_1";
        EXPECT_TRUE(find(m, "tray_display_" + std::to_string(display))->checked);
        // The tick must move, not be added: the display chosen before loses it.
        EXPECT_FALSE(find(m, other)->checked);
    }
}

}  // namespace
}  // namespace tavrin::tray
