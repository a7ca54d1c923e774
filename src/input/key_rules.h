// Pure rules of the keyboard injection: which key a browser key code names,
// Mac shortcuts turned into Ctrl shortcuts, and when a key event is typed as
// its character instead.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "input/input_event.h"
#include "platform/input.h"

namespace tavrin::input {

// Codes for which a held meta modifier (Command on a Mac) becomes Ctrl.
inline constexpr std::array<std::string_view, 15> SHORTCUT_CODES = {
    "KeyC", "KeyX", "KeyA", "KeyZ", "KeyS", "KeyF", "KeyG", "KeyO",
    "KeyP", "KeyB", "KeyI", "KeyU", "Digit0", "Minus", "Equal"};

bool is_modifier_code(std::string_view code);

// The key a KeyboardEvent code names; none for codes without a mapping.
std::optional<platform::Key> key_for_code(std::string_view code);

Mods effective_mods(std::string_view code, Mods mods);

// The key text when it is one printable character and only shift (or
// nothing) is held; none otherwise.
std::optional<std::string> single_char(const std::optional<std::string>& key, Mods mods);

// The first code point of UTF-8 text and its length in bytes; none when the
// text is empty or does not start with a well-formed character.
struct Decoded {
    char32_t code_point;
    std::size_t length;
};
std::optional<Decoded> decode_utf8(std::string_view text);

}  // namespace tavrin::input
