/*
 * Checks the rules that turn browser input into what a desktop can inject: key codes to keys,
 * command shortcuts to ctrl, key text to a single character, and fractions to pixels. Each test
 * feeds a table of rows to one function and compares the results. The rows share no state, so a
 * new one can go anywhere in its table.
 */
#include "input/key_rules.h"

#include <gtest/gtest.h>

#include "input/display_rect.h"

namespace tavrin::input {
namespace {

using platform::Key;
using platform::NamedKey;

TEST(KeyForCode, MapsBrowserCodesToKeys) {
    struct Case {
        const char* code;
        std::optional<Key> key;
    };
    // The lookup is exact and case sensitive, and left and right variants give the same key.
    // Function keys stop at 12. A "Key" code needs exactly one letter after the prefix, and it
    // comes out in lower case: "KeyA" gives 'a'.
    const Case cases[] = {
        {"F1", Key(NamedKey::F1)},
        {"F12", Key(NamedKey::F12)},
        {"F01", Key(NamedKey::F1)},  // read as a number
        {"F13", std::nullopt},
        {"F0", std::nullopt},
        {"F256", std::nullopt},
        {"F", std::nullopt},
        {"f5", std::nullopt},
        {"Enter", Key(NamedKey::Enter)},
        {"NumpadEnter", Key(NamedKey::Enter)},
        {"PageDown", Key(NamedKey::PageDown)},
        {"ArrowLeft", Key(NamedKey::LeftArrow)},
        {"ShiftRight", Key(NamedKey::Shift)},
        {"ControlLeft", Key(NamedKey::Control)},
        {"AltRight", Key(NamedKey::Alt)},
        {"OSLeft", Key(NamedKey::Meta)},
        {"MetaRight", Key(NamedKey::Meta)},
        {"KeyA", Key(U'a')},
        {"Keyq", Key(U'q')},
        {"KeyAA", std::nullopt},
        {"Key1", std::nullopt},
        {"Digit7", Key(U'7')},
        {"Numpad0", Key(U'0')},
        {"NumpadAdd", Key(U'+')},
        {"NumpadDecimal", Key(U'.')},
        {"Backquote", Key(U'`')},
        {"Backslash", Key(U'\\')},
        {"BracketRight", Key(U']')},
        {"Insert", std::nullopt},
        {"enter", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(key_for_code(c.code), c.key);
    }
}

TEST(EffectiveMods, TurnsMacCommandShortcutsIntoCtrl) {
    struct Case {
        const char* name;
        const char* code;
        Mods in;
        Mods out;
    };
    // Meta turns into ctrl only for a shortcut code with neither alt nor ctrl held; otherwise the
    // modifiers come back as they were. For KeyZ with shift and meta, meta is cleared, ctrl is set
    // and shift is carried over.
    const Case cases[] = {
        {"meta C becomes ctrl C", "KeyC", {.meta = true}, {.ctrl = true}},
        {"shift is kept", "KeyZ", {.shift = true, .meta = true}, {.ctrl = true, .shift = true}},
        {"meta V stays (not a shortcut code)", "KeyV", {.meta = true}, {.meta = true}},
        {"alt held: unchanged", "KeyC", {.alt = true, .meta = true}, {.alt = true, .meta = true}},
        {"ctrl held: unchanged", "KeyC", {.ctrl = true, .meta = true}, {.ctrl = true, .meta = true}},
        {"modifier key itself: unchanged", "MetaLeft", {.meta = true}, {.meta = true}},
        {"digit zero is a shortcut", "Digit0", {.meta = true}, {.ctrl = true}},
        {"no meta: unchanged", "KeyC", {.shift = true}, {.shift = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(effective_mods(c.code, c.in), c.out);
    }
}

TEST(SingleChar, OnlyOnePrintableCharacterWithoutCommandModifiers) {
    struct Case {
        const char* name;
        // An absent key and an empty one are separate inputs with the same result, no character.
        std::optional<std::string> key;
        Mods mods;
        std::optional<std::string> out;
    };
    // The limit is one code point, not one byte: the emoji takes four bytes and passes. \xC2\x85
    // is U+0085, a control character, and is refused, while \xC2\xA0 is U+00A0 and passes. A lone
    // \xC3 announces a second byte that is not there.
    const Case cases[] = {
        {"plain letter", "a", {}, "a"},
        {"shift allowed", "A", {.shift = true}, "A"},
        {"ctrl refuses", "c", {.ctrl = true}, std::nullopt},
        {"alt refuses", "c", {.alt = true}, std::nullopt},
        {"meta refuses", "c", {.meta = true}, std::nullopt},
        {"two-byte character", "\xC3\x84", {}, "\xC3\x84"},
        {"euro sign", "\xE2\x82\xAC", {}, "\xE2\x82\xAC"},
        {"emoji", "\xF0\x9F\x98\x80", {}, "\xF0\x9F\x98\x80"},
        {"a name", "Enter", {}, std::nullopt},
        {"blank", " ", {}, std::nullopt},
        {"DEL", "\x7F", {}, std::nullopt},
        {"C1 control", "\xC2\x85", {}, std::nullopt},
        {"first printable after C1", "\xC2\xA0", {}, "\xC2\xA0"},
        {"empty", "", {}, std::nullopt},
        {"absent", std::nullopt, {}, std::nullopt},
        {"broken UTF-8", "\xC3", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(single_char(c.key, c.mods), c.out);
    }
}

TEST(MapToScreen, FractionsToPixelsOfTheSharedDisplay) {
    // NaN compares false with everything, so a range check can let it through, and converting it
    // to an integer is undefined in C++.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        DisplayRect rect;
        float x, y;
        Pixel out;
    };
    // The fraction is taken of the full size, rounded and held to size - 1. At 1.0 a width of 1920
    // gives 1919, and -1920 + 1919 = -1. Half of 5 is 2.5 and gives 3, where rounding to even
    // would give 2. 2147483000 + 3999 does not fit a signed 32-bit integer, so the result stops at
    // 2147483647.
    const Case cases[] = {
        {"middle", {0, 0, 1920, 1080}, 0.5f, 0.5f, {960, 540}},
        {"origin", {0, 0, 1920, 1080}, 0.0f, 0.0f, {0, 0}},
        {"one is the last pixel", {-1920, 0, 1920, 1080}, 1.0f, 1.0f, {-1, 1079}},
        {"below zero clamps", {-1920, 100, 1920, 1080}, -0.5f, -3.0f, {-1920, 100}},
        {"above one clamps", {1920, 0, 1280, 1024}, 7.0f, 1.5f, {3199, 1023}},
        {"not a number is the edge", {-1920, 0, 1920, 1080}, nan, nan, {-1920, 0}},
        {"zero width is the edge", {300, 200, 0, 0}, 0.7f, 0.7f, {300, 200}},
        {"halves round away from zero", {0, 0, 3, 5}, 0.5f, 0.5f, {2, 3}},
        {"far edge saturates", {2147483000, 0, 4000, 10}, 1.0f, 0.0f, {2147483647, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(map_to_screen(c.rect, c.x, c.y), c.out);
    }
}

}  // namespace
}  // namespace tavrin::input
