/*
 * Carries out remote input events by sending each to a handler that drives a lazily created
 * platform engine. inject asks for the engine first; while that fails, events are counted and
 * skipped, and each new one tries again. Pointer positions are mapped to the shared display and
 * clamped to the virtual desktop before a move or a button. Key and paste handlers share held_,
 * the modifiers taken to be down, and send only differences from it. end_session releases
 * everything before dropping the engine, so a later event needs a new one.
 */
#include "input/desktop_injector.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <thread>
#include <vector>

#include "input/key_rules.h"
#include "lib/log/log.h"

namespace tavrin::input {

using platform::Direction;
using platform::MouseButton;
using platform::NamedKey;

namespace {

constexpr std::string_view kTarget = "tavrin_desktop_lib::input::injector";

Status with_context(std::string_view prefix, const Status& status) {
    if (status) return status;
    return context(prefix, status.error());
}

// Truncated toward zero, saturated to 32 bits; not a number gives 0.
std::int32_t whole_notches(float total) {
    if (std::isnan(total)) return 0;
    // 2147483648 is exact as a float while the largest 32-bit integer is not, so testing with >=
    // keeps every value that is too large away from the cast, which would be undefined.
    if (total >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
    if (total <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(std::trunc(total));
}

// The part of a turn not sent yet. A saturated or non-finite turn leaves
// nothing to carry, so one absurd event cannot keep the wheel spinning.
float remainder_of(float total, std::int32_t notches) {
    // A total of -2.75 sent as -2 leaves -0.75. At 1e10 the notches saturate, the difference is
    // far above 1, and the result is 0.
    const float rest = total - static_cast<float>(notches);
    if (!std::isfinite(rest) || std::fabs(rest) >= 1.0f) return 0.0f;
    return rest;
}

MouseButton button_of(std::uint8_t button) {
    if (button == 2) return MouseButton::Right;
    if (button == 1) return MouseButton::Middle;
    return MouseButton::Left;
}

// Ties one flag of Mods to its key, so apply_mods and release_all loop over the same table;
// context prefixes the errors of the first, name labels those of the second.
struct ModifierSlot {
    bool Mods::*field;
    NamedKey key;
    std::string_view context;
    std::string_view name;
};

constexpr ModifierSlot kModifiers[] = {
    {&Mods::ctrl, NamedKey::Control, "apply_mods ctrl: ", "Control"},
    {&Mods::shift, NamedKey::Shift, "apply_mods shift: ", "Shift"},
    {&Mods::alt, NamedKey::Alt, "apply_mods alt: ", "Alt"},
    {&Mods::meta, NamedKey::Meta, "apply_mods meta: ", "Meta"},
};

}  // namespace

// Empty factories are replaced by ones that return an error, because calling an empty
// std::function throws. Later code can then call both without a check.
DesktopInjector::DesktopInjector(Options options) : options_(std::move(options)) {
    if (!options_.make_engine) {
        options_.make_engine = []() -> EngineFactory::result_type { return make_error("no input engine on this platform"); };
    }
    if (!options_.make_clipboard) {
        options_.make_clipboard = []() -> ClipboardFactory::result_type { return make_error("no clipboard on this platform"); };
    }
}

// A failure is not remembered, so each call without an engine runs the factory again. The returned
// pointer does not own the engine and dangles once end_session resets engine_.
Result<platform::InputEngine*> DesktopInjector::ensure_input_engine() {
    if (engine_) return engine_.get();
    auto made = options_.make_engine();
    if (!made) return made.error();
    engine_ = std::move(made).value();
    log::info(kTarget, "injector gotowy — silnik wejścia utworzony");
    return engine_.get();
}

Status DesktopInjector::inject(const InputEvent& event, const DisplayRect& rect) {
    if (auto engine = ensure_input_engine(); !engine) {
        // Logs only when skipped_ is 0, 60, 120 and so on, so a long outage does not fill the log.
        // The logged count leaves out the current event.
        if (skipped_ % 60 == 0) {
            log::error(kTarget,
                       "brak uprawnienia do wstrzykiwania — zdarzenia pomijane; zadziała bez restartu po nadaniu "
                       "uprawnienia",
                       {{"error", engine.error().text()}, {"dropped", skipped_}});
        }
        ++skipped_;
        return {};
    }
    // Clearing the count also turns permission_pending false and makes the next outage log its
    // first event.
    if (skipped_ != 0) {
        log::info(kTarget, "wstrzykiwanie wznowione", {{"pominietych", skipped_}});
        skipped_ = 0;
    }
    return std::visit(
        [&](const auto& e) -> Status {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, MouseMove>) {
                return move_mouse_absolute(map_to_screen(rect, e.x, e.y));
            } else if constexpr (std::is_same_v<E, MouseDown>) {
                return mouse_button(rect, e.x, e.y, e.button, true);
            } else if constexpr (std::is_same_v<E, MouseUp>) {
                return mouse_button(rect, e.x, e.y, e.button, false);
            } else if constexpr (std::is_same_v<E, Wheel>) {
                return wheel(e);
            } else if constexpr (std::is_same_v<E, KeyDown>) {
                return key_down(e);
            } else if constexpr (std::is_same_v<E, KeyUp>) {
                return key_up(e);
            } else if constexpr (std::is_same_v<E, Paste>) {
                // Held modifiers could change the typed text or the paste shortcut, so they go up
                // before either route.
                if (auto st = apply_mods({}); !st) return st;
                return paste_text(e.text, e.mode);
            } else if constexpr (std::is_same_v<E, ReleaseKeys>) {
                return release_all();
            } else if constexpr (std::is_same_v<E, ConsentRevoke>) {
                log::debug(kTarget, "consent_revoke event in inject — handled upstream");
                return {};
            } else {
                log::debug(kTarget, "quality event in inject — handled upstream");
                return {};
            }
        },
        event);
}

Status DesktopInjector::move_mouse_absolute(Pixel pixel) {
    auto engine = ensure_input_engine();
    if (!engine) return engine.error();
    const platform::VirtualDesktop desk = (*engine)->virtual_desktop();
    // With a size of zero or less, std::clamp would get an upper bound below its lower one, which
    // is undefined.
    if (desk.width <= 0 || desk.height <= 0) {
        return make_error("GetSystemMetrics: wirtualny pulpit " + std::to_string(desk.width) + "×" +
                          std::to_string(desk.height));
    }
    // Works in 64 bits because p and origin can lie too far apart for 32. With origin -1920 and
    // size 3840, p = 5000 gives 6920, is cut to 3839 and lands on 1919, the last column.
    auto clamp_axis = [](std::int32_t p, std::int32_t origin, std::int32_t size) {
        const std::int64_t d = std::clamp<std::int64_t>(std::int64_t{p} - origin, 0, std::int64_t{size} - 1);
        return static_cast<std::int32_t>(origin + d);
    };
    const platform::Point target{clamp_axis(pixel.x, desk.left, desk.width), clamp_axis(pixel.y, desk.top, desk.height)};
    if (auto st = (*engine)->move_to(target); !st) {
        return Error("SendInput(move) odrzucony przez system", st.error());
    }
    return {};
}

// Moves to the event's own position first, so the button does not depend on an earlier move. If
// the move fails, no button is sent.
Status DesktopInjector::mouse_button(const DisplayRect& rect, float x, float y, std::uint8_t button, bool down) {
    if (auto st = move_mouse_absolute(map_to_screen(rect, x, y)); !st) {
        return context(down ? "before down: " : "before up: ", st.error());
    }
    auto engine = ensure_input_engine();
    if (!engine) return engine.error();
    return with_context(down ? "button press: " : "button release: ",
                        (*engine)->button(button_of(button), down ? Direction::Press : Direction::Release));
}

// Fractions of a notch are carried over per axis: two events with dy 0.6 give 0.6, which sends
// nothing, then 1.2, which sends 1 and keeps about 0.2.
Status DesktopInjector::wheel(const Wheel& event) {
    const float ty = event.dy + wheel_rest_y_;
    const float tx = event.dx + wheel_rest_x_;
    const std::int32_t ny = whole_notches(ty);
    const std::int32_t nx = whole_notches(tx);
    // The rest comes from the uncapped count, so what the cap cuts is dropped: a total of 80.5
    // sends 50 and keeps 0.5. Storing it before sending means a failed scroll is not repeated.
    wheel_rest_y_ = remainder_of(ty, ny);
    wheel_rest_x_ = remainder_of(tx, nx);
    const auto capped = [](std::int32_t n) {
        return std::clamp(n, -kMaxWheelNotchesPerEvent, kMaxWheelNotchesPerEvent);
    };
    if (ny != 0) {
        auto engine = ensure_input_engine();
        if (!engine) return engine.error();
        if (auto st = (*engine)->scroll(capped(ny), platform::Axis::Vertical); !st) {
            return context("scroll vertical: ", st.error());
        }
    }
    if (nx != 0) {
        auto engine = ensure_input_engine();
        if (!engine) return engine.error();
        if (auto st = (*engine)->scroll(capped(nx), platform::Axis::Horizontal); !st) {
            return context("scroll horizontal: ", st.error());
        }
    }
    return {};
}

// Takes one of two routes. A key that yields a character is typed whole with no modifiers down.
// Otherwise the modifiers are brought in line before the press, so a shortcut sees them, and the
// key stays down until key_up.
Status DesktopInjector::key_down(const KeyDown& event) {
    const Mods m = effective_mods(event.code, event.mods);
    if (auto ch = single_char(event.key, m)) {
        if (auto st = apply_mods({}); !st) return st;
        auto engine = ensure_input_engine();
        if (!engine) return engine.error();
        return with_context("wpisanie znaku: ", (*engine)->text(*ch));
    }
    if (auto st = apply_mods(m); !st) return st;
    const auto key = key_for_code(event.code);
    if (!key) {
        // Logs only the length of the code, not its text. The modifiers have been applied all the
        // same, and the event counts as success.
        log::warn(kTarget, "unknown keydown code", {{"code_len", event.code.size()}});
        return {};
    }
    auto engine = ensure_input_engine();
    if (!engine) return engine.error();
    return with_context("key press: ", (*engine)->key(*key, Direction::Press));
}

Status DesktopInjector::key_up(const KeyUp& event) {
    const Mods m = effective_mods(event.code, event.mods);
    // The key-down typed the character whole; nothing is held.
    if (single_char(event.key, m)) return {};
    // Reverses the order of key_down: the key goes up before the modifiers change. A code with no
    // known key still updates them.
    if (const auto key = key_for_code(event.code)) {
        auto engine = ensure_input_engine();
        if (!engine) return engine.error();
        if (auto st = (*engine)->key(*key, Direction::Release); !st) return context("key release: ", st.error());
    }
    return apply_mods(m);
}

// Sends only what differs from held_: with Control and Shift down and only ctrl wanted, the one
// event is the release of Shift.
Status DesktopInjector::apply_mods(Mods wanted) {
    for (const auto& slot : kModifiers) {
        const bool want = wanted.*slot.field;
        if (want == held_.*slot.field) continue;
        auto engine = ensure_input_engine();
        if (!engine) return engine.error();
        if (auto st = (*engine)->key(slot.key, want ? Direction::Press : Direction::Release); !st) {
            return context(slot.context, st.error());
        }
    }
    // Reached only when every change went through. After a failure held_ keeps the old state, so
    // repeating the call sends the earlier changes again.
    held_ = wanted;
    return {};
}

Status DesktopInjector::paste_text(const std::string& text, PasteMode mode) {
    if (mode == PasteMode::Type) return type_text(text);
    if (auto st = paste_through_clipboard(text); !st) {
        log::warn(kTarget, "schowek zawiódł — wpisuję znak po znaku", {{"error", st.error().text()}});
        return type_text(text);
    }
    return {};
}

Status DesktopInjector::paste_through_clipboard(const std::string& text) {
    if (!clipboard_) {
        auto made = options_.make_clipboard();
        if (!made) return context("zapis do schowka: ", made.error());
        clipboard_ = std::move(made).value();
    }
    if (auto st = clipboard_->write_text(text); !st) return context("zapis do schowka: ", st.error());
    // Sends nothing if the modifiers are already up. A held Shift would turn the shortcut into
    // Ctrl+Shift+V.
    if (auto st = apply_mods({}); !st) return st;
    // Lets the new clipboard owner settle before the target asks for the text.
    std::this_thread::sleep_for(options_.paste_settle);
    auto engine = ensure_input_engine();
    if (!engine) return engine.error();
    if (auto st = (*engine)->key(NamedKey::Control, Direction::Press); !st) {
        return context("paste modifier press: ", st.error());
    }
    // Both results wait until Control has been released, since returning at once on a failed V
    // would leave it down. This press bypasses held_, so apply_mods would not know to undo it.
    const Status v = (*engine)->key(platform::Key(U'v'), Direction::Click);
    const Status released = (*engine)->key(NamedKey::Control, Direction::Release);
    if (!v) return context("paste V: ", v.error());
    if (!released) return context("paste modifier release: ", released.error());
    return {};
}

Status DesktopInjector::type_text(const std::string& text) {
    auto engine = ensure_input_engine();
    if (!engine) return engine.error();
    return with_context("XTest text: ", (*engine)->text(text));
}

// Sends releases whatever held_ says, as held_ does not track mouse buttons or ordinary keys.
// Failures are gathered so that one does not stop the rest; they go to the log, and only a missing
// engine is returned as an error.
Status DesktopInjector::release_all() {
    std::vector<std::string> problems;
    for (const auto& slot : kModifiers) {
        auto engine = ensure_input_engine();
        if (!engine) return engine.error();
        if (auto st = (*engine)->key(slot.key, Direction::Release); !st) {
            problems.push_back(std::string(slot.name) + ": " + st.error().text());
        }
    }
    constexpr std::pair<MouseButton, std::string_view> buttons[] = {
        {MouseButton::Left, "left"}, {MouseButton::Middle, "middle"}, {MouseButton::Right, "right"}};
    for (const auto& [button, name] : buttons) {
        // The loop above has created the engine or returned its error, so engine_ is set here.
        if (auto st = engine_->button(button, Direction::Release); !st) {
            problems.push_back(std::string(name) + ": " + st.error().text());
        }
    }
    // Every other key this program still holds goes too (a key pressed by
    // code, a character key held for a shortcut).
    if (auto st = engine_->release_held(); !st) problems.push_back("held: " + st.error().text());
    held_ = {};
    if (problems.empty()) {
        log::info(kTarget, "odblokowanie klawiszy: zwolniono modyfikatory i przyciski myszy");
    } else {
        std::string joined;
        for (const auto& p : problems) {
            if (!joined.empty()) joined += ", ";
            joined += p;
        }
        log::warn(kTarget, "odblokowanie klawiszy: częściowe", {{"problemy", joined}});
    }
    return {};
}

std::optional<platform::Point> DesktopInjector::location() {
    auto engine = ensure_input_engine();
    if (!engine) return std::nullopt;
    return (*engine)->location();
}

void DesktopInjector::end_session() {
    // Without this check release_all would create an engine just to release keys on it.
    if (!engine_) return;
    if (auto st = release_all(); !st) {
        log::warn(kTarget, "zwolnienie klawiszy na koniec sesji nieudane", {{"error", st.error().text()}});
    }
    engine_.reset();  // the engine lets go of whatever it still holds
    held_ = {};
    log::info(kTarget, "koniec sesji — klawisze zwolnione, injector zresetowany");
}

}  // namespace tavrin::input
