/*
 * Decodes, checks, repairs and writes UTF-8. Validation and repair both step through the text with
 * the single-character decoder, so they agree on what is well-formed; the encoder is separate and
 * does not check its input.
 */
#include "lib/core/utf8.h"

namespace tavrin {

std::optional<DecodedCodePoint> decode_utf8_at(std::string_view s, std::size_t pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    std::size_t len;
    char32_t cp;
    if (b0 < 0x80) return DecodedCodePoint{b0, 1};
    // The lead byte's high bits give the length and its low bits start the value: C3 A9 yields 3,
    // then 3 << 6 | 0x29 = 0xE9.
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        return std::nullopt;
    }
    if (pos + len > s.size()) return std::nullopt;
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Smallest value each length may carry, indexed by length; C0 80 decodes to 0, below 0x80, and
    // is refused as overlong.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return DecodedCodePoint{cp, len};
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        auto d = decode_utf8_at(text, pos);
        if (!d) return false;
        pos += d->len;
    }
    return true;
}

// Surrogates would be written as three bytes that decode_utf8_at refuses, so callers must pass
// scalar values.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string utf8_lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (auto decoded = decode_utf8_at(text, i)) {
            out.append(text.substr(i, decoded->len));
            i += decoded->len;
        } else {
            out += "\xEF\xBF\xBD";
            // Moves on one byte only, so a good character right after a broken one survives: E2 82
            // 41 gives two U+FFFD and then A.
            ++i;
        }
    }
    return out;
}

}  // namespace tavrin
