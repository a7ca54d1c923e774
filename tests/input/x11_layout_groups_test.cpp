// Typing on a keyboard with two layouts ("us,ru"), each layout group active
// in turn: the characters that arrive must not depend on the group.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "input/desktop_injector.h"
#include "support/desktop_options.h"

#include "x11_witness.h"
#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status

namespace tavrin::input {
namespace {

// The server's layouts for the life of the object; the ones it had come
// back afterwards, with the first group active, so later tests on the same
// server see the keyboard they expect.
class Layouts {
public:
    explicit Layouts(const std::string& layouts) : saved_(restore_command()) {
        // An engine takes back the spare keycodes an ended run left bound and
        // unbinds them when it goes: saved with the keymap, they would come
        // back bound after the record that names them is gone.
        (void)platform::InputEngine::create();
        // The whole keymap, keycode by keycode: the layouts alone would come
        // back with fewer unbound keycodes, which later tests bind characters to.
        char path[] = "/tmp/tavrin-keymap-XXXXXX";
        const int fd = ::mkstemp(path);
        if (fd >= 0) {
            ::close(fd);
            keymap_ = path;
            if (std::system(("xkbcomp -w 0 -xkb \"$DISPLAY\" " + keymap_).c_str()) != 0) keymap_.clear();
        }
        applied_ = std::system(("setxkbmap -layout " + layouts).c_str()) == 0;
    }
    ~Layouts() {
        if (Display* d = XOpenDisplay(nullptr)) {
            XkbLockGroup(d, XkbUseCoreKbd, 0);
            XSync(d, False);
            XCloseDisplay(d);
        }
        if (keymap_.empty() || std::system(("xkbcomp -w 0 " + keymap_ + " \"$DISPLAY\"").c_str()) != 0) {
            (void)std::system(saved_.c_str());
        }
        if (!keymap_.empty()) ::unlink(keymap_.c_str());
    }
    Layouts(const Layouts&) = delete;
    Layouts& operator=(const Layouts&) = delete;

    bool applied() const { return applied_; }

private:
    static std::string restore_command() {
        std::istringstream query(run_command("setxkbmap -query"));
        std::string command = "setxkbmap -option ''";
        for (std::string field, value; query >> field >> value;) {
            if (field == "rules:") command += " -rules '" + value + "'";
            else if (field == "model:") command += " -model '" + value + "'";
            else if (field == "layout:") command += " -layout '" + value + "'";
            else if (field == "variant:") command += " -variant '" + value + "'";
            else if (field == "options:") command += " -option '" + value + "'";
        }
        return command;
    }

    std::string saved_;
    std::string keymap_;  // the saved keymap file, when saving worked
    bool applied_ = false;
};

// Group 0 or 1 locked; the state the server reports afterwards.
XkbStateRec lock_group(unsigned group) {
    XkbStateRec state{};
    Display* d = XOpenDisplay(nullptr);
    XkbLockGroup(d, XkbUseCoreKbd, group);
    XSync(d, False);
    XkbGetState(d, XkbUseCoreKbd, &state);
    XCloseDisplay(d);
    return state;
}

KeyDown down(std::string code, std::optional<std::string> key, Mods mods = {}) { return {code, key, mods}; }
KeyUp up(std::string code, std::optional<std::string> key, Mods mods = {}) { return {code, key, mods}; }

std::string keysym_text(KeySym sym) { return "<" + std::to_string(sym) + ">"; }

TEST(X11LayoutGroups, TypedCharactersAreTheSameInEveryGroup) {
    if (!have_display()) GTEST_SKIP() << "needs an X server (DISPLAY is not set)";
    Layouts layouts("us,ru");
    ASSERT_TRUE(layouts.applied()) << "setxkbmap could not set the layouts us,ru";
    const Mods shift{.shift = true};
    const Mods ctrl{.ctrl = true};
    struct Case {
        const char* name;
        std::vector<InputEvent> events;
        std::string want;
    } cases[] = {
        {"ASCII text",
         {Paste{"abc xyz ABC 0123456789 -=[];',./\\` !@#$%^&*()_+{}:\"<>?~|", PasteMode::Type}},
         "abc xyz ABC 0123456789 -=[];',./\\` !@#$%^&*()_+{}:\"<>?~|"},
        {"Polish text", {Paste{"zażółć gęślą jaźń ZAŻÓŁĆ", PasteMode::Type}}, "zażółć gęślą jaźń ZAŻÓŁĆ"},
        {"Russian text", {Paste{"Съешь же ещё этих мягких булок", PasteMode::Type}}, "Съешь же ещё этих мягких булок"},
        {"more distinct characters than spare keys",
         {Paste{"αβγδεζηθικλμνξοπρστυφχψω € ñß", PasteMode::Type}},
         "αβγδεζηθικλμνξοπρστυφχψω € ñß"},
        {"characters of key events",
         {down("KeyA", "a"), up("KeyA", "a"), down("KeyB", "B", shift), up("KeyB", "B", shift), down("KeyQ", "й"),
          up("KeyQ", "й"), down("Semicolon", ";"), up("Semicolon", ";"), down("Digit2", "@", shift),
          up("Digit2", "@", shift)},
         "aBй;@"},
        {"character keys by code",
         {down("Digit1", std::nullopt), up("Digit1", std::nullopt), down("KeyZ", std::nullopt),
          up("KeyZ", std::nullopt), down("Numpad5", std::nullopt), up("Numpad5", std::nullopt),
          down("Slash", std::nullopt), up("Slash", std::nullopt)},
         "1z5/"},
        {"shortcut keeps its letter",
         {down("KeyC", "c", ctrl), up("KeyC", "c", ctrl), up("ControlLeft", "Control")},
         keysym_text(XK_Control_L) + "c"},
        {"named keys",
         {down("Enter", "Enter"), up("Enter", "Enter"), down("ArrowLeft", "ArrowLeft"), up("ArrowLeft", "ArrowLeft"),
          down("F5", "F5"), up("F5", "F5"), down("Backspace", "Backspace"), up("Backspace", "Backspace"),
          down("Tab", "Tab"), up("Tab", "Tab"), down("Escape", "Escape"), up("Escape", "Escape"),
          down("ShiftLeft", "Shift", shift), up("ShiftLeft", "Shift")},
         "\n" + keysym_text(XK_Left) + keysym_text(XK_F5) + keysym_text(XK_BackSpace) + keysym_text(XK_Tab) +
             keysym_text(XK_Escape) + keysym_text(XK_Shift_L)},
    };

    const DisplayRect rect{0, 0, 100, 100};
    Witness witness;
    DesktopInjector injector(test::desktop_options());
    for (unsigned group : {1u, 0u}) {
        SCOPED_TRACE("layout group " + std::to_string(group));
        const XkbStateRec state = lock_group(group);
        ASSERT_EQ(state.group, group);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            witness.typed.clear();
            // The client reads while the keys go out, as a real one would.
            std::vector<std::string> errors;
            std::thread typist([&] {
                for (const auto& event : c.events) {
                    if (const Status st = injector.inject(event, rect); !st) errors.push_back(st.error().text());
                }
            });
            witness.collect([&] { return witness.typed.size() >= c.want.size(); });
            typist.join();
            EXPECT_EQ(errors, std::vector<std::string>{});
            EXPECT_EQ(witness.typed, c.want);
        }
    }
    injector.end_session();
}

}  // namespace
}  // namespace tavrin::input
