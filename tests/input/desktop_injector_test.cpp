/*
 * Checks which engine calls DesktopInjector makes for each input event, using a fake engine that
 * writes its calls as text into a journal. A test injects events, then takes the journal, which
 * also empties it, and compares the lines in order. The injector keeps state between events (held
 * modifiers, wheel remainders, the engine itself), so the order of events within a test matters.
 * The journal can also be told to fail calls, refuse an engine or report another desktop size,
 * which covers the error paths without a real display.
 */
#include "input/desktop_injector.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/log_capture.h"
#include "platform/fake/fake_input_engine.h"
#include "platform/fake/memory_clipboard.h"

namespace tavrin::input {
namespace {

using Calls = std::vector<std::string>;

// `journal` and `clipboard` are declared before `injector` because its initializer uses them. They
// are shared pointers so that the test can still steer the fakes the injector works with.
class InjectorTest : public ::testing::Test {
protected:
    std::shared_ptr<platform::fake::InputJournal> journal = std::make_shared<platform::fake::InputJournal>();
    std::shared_ptr<platform::fake::MemoryClipboard> clipboard = std::make_shared<platform::fake::MemoryClipboard>();
    DesktopInjector injector{DesktopInjector::Options{
        journal->factory(),
        [c = clipboard]() -> Result<std::shared_ptr<platform::Clipboard>> { return std::shared_ptr<platform::Clipboard>(c); },
        std::chrono::milliseconds(0)}};
    DisplayRect rect{0, 0, 1920, 1080};

    Calls run(const InputEvent& event) {
        // The journal is taken after the injection, so the result holds this event's calls, plus
        // those of earlier events if nobody took them.
        const Status st = injector.inject(event, rect);
        EXPECT_TRUE(st.ok()) << st.error().text();
        return journal->take();
    }
};

KeyDown down(std::string code, std::optional<std::string> key, Mods mods = {}) {
    return KeyDown{std::move(code), std::move(key), mods, 1, 1};
}
KeyUp up(std::string code, std::optional<std::string> key, Mods mods = {}) {
    return KeyUp{std::move(code), std::move(key), mods, 1, 1};
}

TEST_F(InjectorTest, TurnsEventsIntoEngineCalls) {
    // One event and exactly the calls it must cause; an empty list means that the engine must not
    // be touched.
    struct Step {
        InputEvent event;
        Calls calls;
    };
    // The steps run on one injector, so a later step sees the modifiers left by the earlier ones.
    // `held_after` is compared once, after the last step.
    struct Case {
        const char* name;
        std::vector<Step> steps;
        Mods held_after;
    };
    // Pointer values are fractions of the rect: 0.5 of 1920×1080 is 960,540, while 1 would be
    // 1920,1080 and is held to the last pixel, 1919,1079. Button 1 is middle, 2 is right, and the
    // unknown 3 falls back to left. Doubled lines such as "key press Shift" twice come from one
    // call for the changed modifier state and one for the modifier key itself. For the wheel only
    // whole steps are sent: 2.5 scrolls 2, and 1e9 is cut to 50.
    const Case cases[] = {
        {"pointer move", {{MouseMove{0.5f, 0.5f}, {"move 960,540"}}}, {}},
        {"buttons by number",
         {{MouseDown{0, 0, 2}, {"move 0,0", "button press right"}},
          {MouseUp{1, 1, 1}, {"move 1919,1079", "button release middle"}},
          {MouseDown{0, 0, 3}, {"move 0,0", "button press left"}}},
         {}},
        {"a printable key is typed, its key-up sends nothing",
         {{down("KeyA", "a"), {"text a"}}, {up("KeyA", "a"), {}}},
         {}},
        {"shifted character releases the held Shift first",
         {{down("ShiftLeft", "Shift", {.shift = true}), {"key press Shift", "key press Shift"}},
          {down("KeyA", "A", {.shift = true}), {"key release Shift", "text A"}}},
         {}},
        {"Command+C from a Mac is Ctrl+C",
         {{down("KeyC", "c", {.meta = true}), {"key press Control", "key press c"}}},
         {.ctrl = true}},
        {"Command+V stays Meta+V", {{down("KeyV", "v", {.meta = true}), {"key press Meta", "key press v"}}}, {.meta = true}},
        {"Ctrl+C is pressed, not typed, and released in order",
         {{down("KeyC", "c", {.ctrl = true}), {"key press Control", "key press c"}},
          {up("KeyC", "c", {.ctrl = true}), {"key release c"}},
          {up("ControlLeft", "Control"), {"key release Control", "key release Control"}}},
         {}},
        {"unknown codes only warn", {{down("Insert", std::nullopt), {}}, {down("F13", std::nullopt), {}}}, {}},
        {"F12", {{down("F12", "F12"), {"key press F12"}}}, {}},
        {"key-up of an unknown code re-applies the modifiers",
         {{up("Insert", std::nullopt, {.alt = true}), {"key press Alt"}}},
         {.alt = true}},
        {"typed paste", {{Paste{"zażółć €", PasteMode::Type}, {"text zażółć €"}}}, {}},
        {"clipboard paste",
         {{Paste{"x y", PasteMode::Clipboard}, {"key press Control", "key click v", "key release Control"}}},
         {}},
        {"release_keys releases everything",
         {{ReleaseKeys{}, {"key release Control", "key release Shift", "key release Alt", "key release Meta",
                           "button release left", "button release middle", "button release right", "release_held"}}},
         {}},
        {"wheel up keeps the remainder", {{Wheel{0, -1.5f}, {"scroll vertical -1"}}}, {}},
        {"vertical before horizontal", {{Wheel{2.5f, 1}, {"scroll vertical 1", "scroll horizontal 2"}}}, {}},
        {"a runaway wheel is capped", {{Wheel{0, 1e9f}, {"scroll vertical 50"}}}, {}},
        {"handled upstream", {{ConsentRevoke{}, {}}, {Quality{"sharp"}, {}}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the "destroyed" line of the previous case's engine would count as a call of
        // this case's first step.
        journal->take();  // the previous case's engine going away
        // A new injector per case, so held modifiers and wheel remainders do not leak from one
        // case to the next.
        DesktopInjector fresh(DesktopInjector::Options{
            journal->factory(),
            [cb = clipboard]() -> Result<std::shared_ptr<platform::Clipboard>> { return std::shared_ptr<platform::Clipboard>(cb); },
            std::chrono::milliseconds(0)});
        for (const auto& step : c.steps) {
            ASSERT_TRUE(fresh.inject(step.event, rect).ok());
            EXPECT_EQ(journal->take(), step.calls) << kind_name(step.event);
        }
        EXPECT_EQ(fresh.held(), c.held_after);
    }
    // The clipboard is shared by the cases: the pasted text stays in it after the paste, and the
    // cases that follow do not write to it.
    EXPECT_EQ(clipboard->read_text().value(), "x y");
}

TEST_F(InjectorTest, WheelFractionsAddUpAcrossEvents) {
    std::vector<Calls> seen;
    for (int i = 0; i < 5; ++i) seen.push_back(run(Wheel{0, 0.3f}));
    // The sums run 0.3, 0.6, 0.9, 1.2: the fourth event sends one step and keeps 0.2, and the
    // fifth brings the rest to 0.5.
    EXPECT_EQ(seen, (std::vector<Calls>{{}, {}, {}, {"scroll vertical 1"}, {}}));
    EXPECT_NEAR(injector.wheel_rest_y(), 0.5f, 1e-5);

    DesktopInjector other(DesktopInjector::Options{journal->factory(), {}, std::chrono::milliseconds(0)});
    // Rounding is towards zero: -1.5 sends -1 and keeps -0.5. The next -0.5 makes -1.0, which
    // sends -1 and leaves nothing.
    ASSERT_TRUE(other.inject(Wheel{0, -1.5f}, rect).ok());
    EXPECT_NEAR(other.wheel_rest_y(), -0.5f, 1e-6);
    ASSERT_TRUE(other.inject(Wheel{0, -0.5f}, rect).ok());
    EXPECT_EQ(journal->take(), (Calls{"scroll vertical -1", "scroll vertical -1"}));
    // An exact comparison is possible here because halves have no rounding error in binary, unlike
    // the 0.3 steps above.
    EXPECT_EQ(other.wheel_rest_y(), 0.0f);
}

TEST_F(InjectorTest, PointerStaysOnTheVirtualDesktop) {
    // Two monitors side by side with the origin at the right one's corner: x runs from -1920 to
    // 1919 and y from 0 to 1079.
    journal->set_desktop({-1920, 0, 3840, 1080});
    struct Case {
        const char* name;
        DisplayRect rect;
        float x, y;
        const char* move;
    };
    // The point is worked out from the event's rect first and then held to the whole desktop. In
    // the last case 3000 + 100 = 3100 and 2000 + 100 = 2100, which become 1919 and 1079; in the
    // one before, -5000 and -300 become -1920 and 0.
    const Case cases[] = {
        {"left monitor's corner", {-1920, 0, 1920, 1080}, 0, 0, "move -1920,0"},
        {"right monitor's far corner", {0, 0, 1920, 1080}, 1, 1, "move 1919,1079"},
        {"left of and above the desktop", {-5000, -300, 100, 100}, 0, 0, "move -1920,0"},
        {"beyond the desktop", {3000, 2000, 100, 100}, 1, 1, "move 1919,1079"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(injector.inject(MouseMove{c.x, c.y}, c.rect).ok());
        EXPECT_EQ(journal->take(), Calls{c.move});
    }
}

TEST_F(InjectorTest, FailingStepsNameTheirStep) {
    struct Case {
        const char* name;
        // Any engine call whose text starts with this fails; the call is still written to the
        // journal.
        std::string fail_prefix;
        InputEvent event;
        std::string error;
        Calls calls;
    };
    // The call lists show where an event stops: after a failed move no button is touched, and
    // after a failed Alt the X is not sent. One injector serves the whole table, so the wheel rows
    // also check the remainders: had the failed event {1, 1} left its horizontal 1 behind, the
    // next event's -1 would cancel it and nothing would scroll.
    const Case cases[] = {
        {"move", "move", MouseMove{0, 0}, "SendInput(move) odrzucony przez system", {"move 0,0"}},
        {"move before down", "move", MouseDown{0, 0, 0}, "before down: SendInput(move) odrzucony przez system",
         {"move 0,0"}},
        {"move before up", "move", MouseUp{0, 0, 0}, "before up: SendInput(move) odrzucony przez system", {"move 0,0"}},
        {"button press", "button press", MouseDown{0, 0, 0}, "button press: boom", {"move 0,0", "button press left"}},
        {"button release", "button release", MouseUp{0, 0, 2}, "button release: boom",
         {"move 0,0", "button release right"}},
        {"vertical wheel skips horizontal", "scroll vertical", Wheel{1, 1}, "scroll vertical: boom",
         {"scroll vertical 1"}},
        {"horizontal wheel", "scroll horizontal", Wheel{-1, 0}, "scroll horizontal: boom", {"scroll horizontal -1"}},
        {"typed character", "text", down("KeyA", "a"), "wpisanie znaku: boom", {"text a"}},
        {"key press", "key press F5", down("F5", std::nullopt), "key press: boom", {"key press F5"}},
        {"key release", "key release F5", up("F5", std::nullopt), "key release: boom", {"key release F5"}},
        {"modifier", "key press Alt", down("KeyX", "x", {.alt = true}), "apply_mods alt: boom", {"key press Alt"}},
        {"typed paste", "text", Paste{"abc", PasteMode::Type}, "XTest text: boom", {"text abc"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        journal->fail(c.fail_prefix, "boom");
        const Status st = injector.inject(c.event, rect);
        // Cleared before the assertions so that each case starts with its own failure alone.
        journal->clear_failures();
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().text(), c.error);
        EXPECT_EQ(journal->take(), c.calls);
    }
    // The failed Alt press left nothing recorded as held.
    EXPECT_EQ(injector.held(), Mods{});
}

TEST_F(InjectorTest, EmptyDesktopRefusesMoves) {
    // With a width of 0 there is no pixel to hold the pointer to, so the event is refused before
    // any engine call and the button is not pressed either.
    journal->set_desktop({0, 0, 0, 768});
    const Status st = injector.inject(MouseDown{0.5f, 0.5f, 0}, rect);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text(), "before down: GetSystemMetrics: wirtualny pulpit 0×768");
    EXPECT_EQ(journal->take(), Calls{});
}

TEST_F(InjectorTest, ClipboardPasteFallsBackToTyping) {
    struct Case {
        const char* name;
        std::function<void()> break_it;
        Calls calls;
    };
    // When the write fails, no key has been pressed yet and the text is simply typed. When the V
    // click fails, Control is already down and must come up before typing, or the characters would
    // act as shortcuts.
    const Case cases[] = {
        {"clipboard cannot be written", [&] { clipboard->fail_writes("no owner"); }, {"text hello"}},
        {"V click fails, Control is still released", [&] { journal->fail("key click v", "boom"); },
         {"key press Control", "key click v", "key release Control", "text hello"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        c.break_it();
        // run() also expects success: the fallback shows in the log, not in the returned status.
        EXPECT_EQ(run(Paste{"hello", PasteMode::Clipboard}), c.calls);
        EXPECT_EQ(log.count("schowek zawiódł — wpisuję znak po znaku"), 1u) << log.lines();
        // Both fakes are restored after each case, whichever one was broken.
        clipboard->fail_writes(std::nullopt);
        journal->clear_failures();
    }
}

TEST_F(InjectorTest, MissingEngineSkipsEventsUntilItAppears) {
    test::LogCapture log;
    journal->refuse_engine("XTest niedostępny");
    for (int i = 0; i < 61; ++i) {
        // A skipped event is not an error for the caller; the missing engine shows through
        // permission_pending() and skipped().
        ASSERT_TRUE(injector.inject(MouseMove{0, 0}, rect).ok());
        EXPECT_TRUE(injector.permission_pending());
    }
    EXPECT_EQ(injector.skipped(), 61u);
    EXPECT_FALSE(injector.location().has_value());
    // The first skipped event and the 61st are reported.
    EXPECT_EQ(log.count("brak uprawnienia do wstrzykiwania"), 2u);
    // The second report, made at the 61st event, counts the 60 before it.
    EXPECT_EQ(log.count("dropped=60"), 1u);
    EXPECT_EQ(journal->take(), Calls{});

    journal->refuse_engine(std::nullopt);
    ASSERT_TRUE(injector.inject(MouseMove{0, 0}, rect).ok());
    EXPECT_FALSE(injector.permission_pending());
    EXPECT_EQ(log.count("wstrzykiwanie wznowione"), 1u);
    EXPECT_EQ(log.count("pominietych=61"), 1u);
    // Skipped events are dropped, not queued: only the new move reaches the engine.
    EXPECT_EQ(journal->take(), Calls{"move 0,0"});
}

TEST_F(InjectorTest, EndSessionReleasesEverythingAndDropsTheEngine) {
    test::LogCapture log;
    ASSERT_TRUE(injector.ensure_input_engine().ok());
    // Leaves Control and Shift held, so the session ends with something to release.
    ASSERT_TRUE(injector.inject(down("KeyS", "s", {.ctrl = true, .shift = true}), rect).ok());
    journal->take();

    injector.end_session();
    // The releases cover each modifier and button, held or not, and come before "destroyed",
    // because they need the engine that is about to go.
    EXPECT_EQ(journal->take(),
              (Calls{"key release Control", "key release Shift", "key release Alt", "key release Meta",
                     "button release left", "button release middle", "button release right", "release_held",
                     "destroyed"}));
    EXPECT_FALSE(injector.has_engine());
    EXPECT_EQ(injector.held(), Mods{});
    EXPECT_EQ(log.count("odblokowanie klawiszy: zwolniono modyfikatory i przyciski myszy"), 1u);
    EXPECT_EQ(log.count("koniec sesji — klawisze zwolnione, injector zresetowany"), 1u);

    // With no engine left, a second call does nothing and adds no log line, so the count stays 1.
    injector.end_session();
    EXPECT_EQ(journal->take(), Calls{});
    EXPECT_EQ(log.count("koniec sesji"), 1u);

    // The next event makes a new engine.
    ASSERT_TRUE(injector.inject(MouseMove{0, 0}, rect).ok());
    EXPECT_EQ(journal->engines_created(), 2);
}

TEST_F(InjectorTest, PartialReleaseIsLoggedAndStillSucceeds) {
    test::LogCapture log;
    journal->fail("key release Shift", "stuck");
    journal->fail("button release middle", "gone");
    // One failed release does not stop the others: both problems end up in a single log entry, in
    // the order they were met, and the event still succeeds.
    EXPECT_TRUE(injector.inject(ReleaseKeys{}, rect).ok());
    EXPECT_EQ(log.count("odblokowanie klawiszy: częściowe"), 1u);
    EXPECT_EQ(log.count(R"(problemy="Shift: stuck, middle: gone")"), 1u) << log.lines();
}

}  // namespace
}  // namespace tavrin::input
