#include "lib/core/utf8.h"

namespace tavrin {
namespace {

// One step of decoding at `pos`: a code point, or the length of the maximal
// ill-formed subpart there (the longest prefix of a well-formed sequence,
// or the single byte when no sequence can start with it).
struct Step {
    std::optional<char32_t> cp;
    std::size_t len;
};

Step step_at(std::string_view s, std::size_t pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) return {b0, 1};
    std::size_t len;
    char32_t cp;
    // The second byte's range narrows for some leads, which keeps out
    // overlong forms, surrogates and values past U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {std::nullopt, 1};
    }
    for (std::size_t i = 1; i < len; ++i) {
        if (pos + i >= s.size()) return {std::nullopt, i};
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if (b < lo || b > hi) return {std::nullopt, i};
        cp = (cp << 6) | (b & 0x3F);
        lo = 0x80;
        hi = 0xBF;
    }
    return {cp, len};
}

}  // namespace

std::optional<DecodedCodePoint> decode_utf8_at(std::string_view s, std::size_t pos) {
    const Step step = step_at(s, pos);
    if (!step.cp) return std::nullopt;
    return DecodedCodePoint{*step.cp, step.len};
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const Step step = step_at(text, pos);
        if (!step.cp) return false;
        pos += step.len;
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
        const Step step = step_at(text, i);
        if (step.cp) {
            out.append(text.substr(i, step.len));
        } else {
            out += "\xEF\xBF\xBD";
        }
        i += step.len;
    }
    return out;
}

}  // namespace tavrin
