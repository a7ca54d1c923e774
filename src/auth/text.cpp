/*
 * Checks UTF-8 and trims Unicode white space from both ends of a text. Both public functions step
 * through the bytes with decode_at, which yields one code point and its length or none. They
 * differ on bad bytes: is_valid_utf8 stops with false, while trim_unicode keeps them as content.
 */
#include "auth/text.h"

#include <cstdint>
#include <optional>

namespace tavrin::auth {
namespace {

struct Decoded {
    char32_t cp;
    std::size_t len;
};

// One code point at `pos`; none when the bytes there are not valid UTF-8.
std::optional<Decoded> decode_at(std::string_view s, std::size_t pos) {
    // `pos` must be below s.size(); both callers check this in their loop conditions.
    const auto b0 = static_cast<unsigned char>(s[pos]);
    std::size_t len;
    char32_t cp;
    if (b0 < 0x80) return Decoded{b0, 1};
    // The lead byte's high bits give the length and its low bits start the value. For C5 82, 0x05
    // shifted left by 6 and joined with 0x02 gives U+0142.
    if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; }
    else return std::nullopt;
    // A sequence cut off by the end of the text is invalid; this test also keeps the loop below
    // within bounds.
    if (pos + len > s.size()) return std::nullopt;
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are invalid.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // kMin is indexed by length: C0 80 decodes to 0 with length 2, below 0x80, and is refused as
    // overlong.
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return Decoded{cp, len};
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        auto d = decode_at(text, pos);
        if (!d) return false;
        pos += d->len;
    }
    return true;
}

std::string trim_unicode(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto d = decode_at(text, begin);
        if (!d || !is_white_space(d->cp)) break;
        begin += d->len;
    }
    // Walk forward, remembering where the last non-space character ended.
    std::size_t end = begin;
    for (std::size_t pos = begin; pos < text.size();) {
        auto d = decode_at(text, pos);
        // An invalid byte advances by one and counts as content, so the loop always moves on and
        // no bad byte is trimmed away.
        std::size_t len = d ? d->len : 1;
        if (!d || !is_white_space(d->cp)) end = pos + len;
        pos += len;
    }
    // For " a b " begin is 1 and end is 4, giving "a b". Text of white space only leaves end equal
    // to begin, so the result is empty.
    return std::string(text.substr(begin, end - begin));
}

}  // namespace tavrin::auth
