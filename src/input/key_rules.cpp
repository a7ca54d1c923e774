#include "input/key_rules.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace tavrin::input {

using platform::NamedKey;

namespace {

constexpr std::array<std::string_view, 10> kModifierCodes = {
    "ShiftLeft", "ShiftRight", "ControlLeft", "ControlRight", "AltLeft",
    "AltRight", "MetaLeft", "MetaRight", "OSLeft", "OSRight"};

constexpr std::pair<std::string_view, NamedKey> kNamed[] = {
    {"Tab", NamedKey::Tab},
    {"Enter", NamedKey::Enter},
    {"NumpadEnter", NamedKey::Enter},
    {"Space", NamedKey::Space},
    {"Escape", NamedKey::Escape},
    {"Backspace", NamedKey::Backspace},
    {"Delete", NamedKey::Delete},
    {"Home", NamedKey::Home},
    {"End", NamedKey::End},
    {"PageUp", NamedKey::PageUp},
    {"PageDown", NamedKey::PageDown},
    {"CapsLock", NamedKey::CapsLock},
    {"ArrowUp", NamedKey::UpArrow},
    {"ArrowDown", NamedKey::DownArrow},
    {"ArrowLeft", NamedKey::LeftArrow},
    {"ArrowRight", NamedKey::RightArrow},
    {"ShiftLeft", NamedKey::Shift},
    {"ShiftRight", NamedKey::Shift},
    {"ControlLeft", NamedKey::Control},
    {"ControlRight", NamedKey::Control},
    {"AltLeft", NamedKey::Alt},
    {"AltRight", NamedKey::Alt},
    {"MetaLeft", NamedKey::Meta},
    {"MetaRight", NamedKey::Meta},
    {"OSLeft", NamedKey::Meta},
    {"OSRight", NamedKey::Meta},
};

constexpr std::pair<std::string_view, char32_t> kCharacters[] = {
    {"NumpadAdd", U'+'},      {"NumpadSubtract", U'-'}, {"NumpadMultiply", U'*'}, {"NumpadDivide", U'/'},
    {"NumpadDecimal", U'.'},  {"NumpadEqual", U'='},    {"Minus", U'-'},          {"Equal", U'='},
    {"Quote", U'\''},         {"Comma", U','},          {"Period", U'.'},         {"Slash", U'/'},
    {"Semicolon", U';'},      {"Backslash", U'\\'},     {"Backquote", U'`'},      {"BracketLeft", U'['},
    {"BracketRight", U']'},
};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool is_modifier_code(std::string_view code) {
    return std::find(kModifierCodes.begin(), kModifierCodes.end(), code) != kModifierCodes.end();
}

std::optional<platform::Key> key_for_code(std::string_view code) {
    if (code.size() >= 2 && code[0] == 'F') {
        // Read as an 8-bit number, so "F01" is F1 and "F256" nothing.
        const std::string_view digits = code.substr(1);
        std::uint8_t n = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (ec == std::errc() && end == digits.data() + digits.size() && n >= 1 && n <= 12) {
            return platform::Key(static_cast<NamedKey>(static_cast<int>(NamedKey::F1) + n - 1));
        }
        return std::nullopt;
    }
    for (const auto& [name, key] : kNamed) {
        if (code == name) return platform::Key(key);
    }
    if (code.size() == 4 && code.starts_with("Key") && is_ascii_letter(code[3])) {
        const char lower = static_cast<char>(code[3] | 0x20);
        return platform::Key(static_cast<char32_t>(lower));
    }
    if (code.size() == 6 && code.starts_with("Digit") && is_ascii_digit(code[5])) {
        return platform::Key(static_cast<char32_t>(code[5]));
    }
    if (code.size() == 7 && code.starts_with("Numpad") && is_ascii_digit(code[6])) {
        return platform::Key(static_cast<char32_t>(code[6]));
    }
    for (const auto& [name, ch] : kCharacters) {
        if (code == name) return platform::Key(ch);
    }
    return std::nullopt;
}

Mods effective_mods(std::string_view code, Mods mods) {
    if (mods.alt || is_modifier_code(code) || mods.ctrl) return mods;
    if (mods.meta && std::find(SHORTCUT_CODES.begin(), SHORTCUT_CODES.end(), code) != SHORTCUT_CODES.end()) {
        mods.meta = false;
        mods.ctrl = true;
    }
    return mods;
}

std::optional<Decoded> decode_utf8(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto b0 = static_cast<unsigned char>(text[0]);
    std::size_t len;
    char32_t cp;
    if (b0 < 0x80) return Decoded{b0, 1};
    if (b0 >= 0xC2 && b0 <= 0xDF) { len = 2; cp = b0 & 0x1F; }
    else if (b0 >= 0xE0 && b0 <= 0xEF) { len = 3; cp = b0 & 0x0F; }
    else if (b0 >= 0xF0 && b0 <= 0xF4) { len = 4; cp = b0 & 0x07; }
    else return std::nullopt;
    if (text.size() < len) return std::nullopt;
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return std::nullopt;
    }
    return Decoded{cp, len};
}

std::optional<std::string> single_char(const std::optional<std::string>& key, Mods mods) {
    if (!key || mods.ctrl || mods.alt || mods.meta || key->empty()) return std::nullopt;
    const auto first = decode_utf8(*key);
    if (!first || first->length != key->size()) return std::nullopt;
    const char32_t cp = first->code_point;
    if (cp <= 32 || (cp >= 127 && cp <= 159)) return std::nullopt;
    return *key;
}

}  // namespace tavrin::input
