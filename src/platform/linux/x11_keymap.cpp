#include "platform/linux/x11_keymap.h"

#include <algorithm>
#include <thread>

#include "platform/linux/x11_error_trap.h"

#include <X11/XKBlib.h>
#undef Status

namespace tavrin::platform::x11 {
namespace {

// The one keysym on every level of a row we bound; none for any other row.
KeySym our_binding(const KeySym* row, int per_code) {
    KeySym found = NoSymbol;
    for (int i = 0; i < per_code; ++i) {
        if (row[i] == NoSymbol) continue;
        if (found != NoSymbol && row[i] != found) return NoSymbol;
        found = row[i];
    }
    return found;
}

}  // namespace

KeySym keysym_for_char(char32_t cp) {
    if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<KeySym>(cp);
    return static_cast<KeySym>(0x01000000u | cp);
}

Keymap::Keymap(Display* display) : display_(display), record_(display) {
    const std::set<KeyCode> leftovers = record_.take_leftovers();
    int min_code = 0;
    int max_code = 0;
    XDisplayKeycodes(display_, &min_code, &max_code);
    int per_code = 0;
    KeySym* syms = XGetKeyboardMapping(display_, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
    if (!syms) return;
    for (int code = min_code; code <= max_code; ++code) {
        const KeySym* row = syms + static_cast<std::ptrdiff_t>(code - min_code) * per_code;
        if (std::all_of(row, row + per_code, [](KeySym s) { return s == NoSymbol; })) {
            spares_.push_back(Spare{static_cast<KeyCode>(code)});
        } else if (leftovers.count(static_cast<KeyCode>(code))) {
            // Still as a run of ours left it: ours again, restored once idle.
            if (const KeySym bound = our_binding(row, per_code); bound != NoSymbol) {
                spares_.push_back(Spare{static_cast<KeyCode>(code), bound});
            }
        }
    }
    XFree(syms);
    publish_bindings();
}

Keymap::~Keymap() {
    const auto now = Clock::now();
    Clock::duration wait{0};
    for (const auto& s : spares_) {
        if (s.bound != NoSymbol) wait = std::max(wait, s.last_used + kBindingLife - now);
    }
    // Clients may still be decoding the last characters with these bindings.
    if (wait > Clock::duration::zero()) std::this_thread::sleep_for(std::min<Clock::duration>(wait, kBindingLife));
    for (auto& s : spares_) {
        if (s.bound != NoSymbol) (void)bind(s, NoSymbol);
    }
}

Keymap::Spare* Keymap::find_spare(KeyCode code) {
    for (auto& s : spares_) {
        if (s.code == code) return &s;
    }
    return nullptr;
}

unsigned Keymap::active_group() {
    XkbStateRec state{};
    if (XkbGetState(display_, XkbUseCoreKbd, &state) != Success) return 0;
    return state.group;
}

KeySym Keymap::unmodified_keysym(KeyCode code, unsigned group) {
    // Decoded as a client decodes it: a key with fewer groups than the
    // active one wraps (or clamps) to one it has.
    unsigned mods_used = 0;
    KeySym sym = NoSymbol;
    if (!XkbLookupKeySym(display_, code, XkbBuildCoreState(0, group), &mods_used, &sym)) return NoSymbol;
    return sym;
}

std::optional<KeyCode> Keymap::layout_keycode(KeySym keysym, unsigned group) {
    auto usable = [&](KeyCode code) {
        return code != 0 && !find_spare(code) && unmodified_keysym(code, group) == keysym;
    };
    const KeyCode first = XKeysymToKeycode(display_, keysym);
    if (usable(first)) return first;
    if (first == 0) return std::nullopt;
    // The keysym is on the layout, but not on the first level of that key in
    // the active group: another key may still have it there.
    int min_code = 0;
    int max_code = 0;
    XDisplayKeycodes(display_, &min_code, &max_code);
    for (int code = min_code; code <= max_code; ++code) {
        if (usable(static_cast<KeyCode>(code))) return static_cast<KeyCode>(code);
    }
    return std::nullopt;
}

Result<void> Keymap::bind(Spare& spare, KeySym keysym) {
    KeySym syms[2] = {keysym, keysym};
    ErrorTrap trap(display_);
    XChangeKeyboardMapping(display_, spare.code, 2, syms, 1);
    if (trap.failed()) return make_error("XChangeKeyboardMapping: " + trap.text());
    const bool listed_before = spare.bound != NoSymbol;
    spare.bound = keysym;
    if (listed_before != (keysym != NoSymbol)) publish_bindings();
    return {};
}

void Keymap::publish_bindings() {
    std::vector<KeyCode> bound;
    for (const auto& s : spares_) {
        if (s.bound != NoSymbol) bound.push_back(s.code);
    }
    record_.publish(bound);
}

Result<KeyCode> Keymap::spare_keycode(KeySym keysym) {
    for (auto& s : spares_) {
        if (s.bound == keysym) {
            s.last_used = Clock::now();
            return s.code;
        }
    }
    Spare* pick = nullptr;
    for (auto& s : spares_) {
        if (s.held > 0) continue;
        // Free spares first, then the one bound longest ago.
        if (!pick || (pick->bound != NoSymbol && s.bound == NoSymbol) ||
            ((pick->bound == NoSymbol) == (s.bound == NoSymbol) && s.last_used < pick->last_used)) {
            pick = &s;
        }
    }
    if (!pick) {
        return make_error(spares_.empty() ? "brak wolnych keycode'ów w układzie klawiatury"
                                          : "wszystkie wolne keycode'y są wciśnięte");
    }
    if (pick->bound != NoSymbol) {
        const auto ready = pick->last_used + kBindingLife;
        if (const auto now = Clock::now(); ready > now) std::this_thread::sleep_for(ready - now);
    }
    if (auto st = bind(*pick, keysym); !st) return st.error();
    pick->last_used = Clock::now();
    return pick->code;
}

void Keymap::pressed(KeyCode code) {
    if (Spare* s = find_spare(code)) {
        ++s->held;
        s->last_used = Clock::now();
    }
}

void Keymap::released(KeyCode code) {
    if (Spare* s = find_spare(code)) {
        if (s->held > 0) --s->held;
        s->last_used = Clock::now();
    }
}

void Keymap::restore_idle() {
    const auto now = Clock::now();
    for (auto& s : spares_) {
        if (s.bound != NoSymbol && s.held == 0 && now - s.last_used >= kBindingLife) (void)bind(s, NoSymbol);
    }
}

}  // namespace tavrin::platform::x11
