// UTF-8 decoding, validation and encoding of single code points.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

struct DecodedCodePoint {
    char32_t cp;
    std::size_t len;  // bytes taken
};

// The code point starting at `pos`; none when the bytes there are not
// well-formed UTF-8 (overlong forms, surrogates and values past U+10FFFF
// included). `pos` must be inside `text`.
std::optional<DecodedCodePoint> decode_utf8_at(std::string_view text, std::size_t pos);

bool is_valid_utf8(std::string_view text);

// The text with every ill-formed sequence replaced by U+FFFD, one per
// maximal ill-formed subpart (Unicode's recommended practice: a cut 4-byte
// sequence becomes one U+FFFD, a byte that starts nothing becomes one each).
std::string utf8_lossy(std::string_view text);

// Appends the UTF-8 bytes of `cp` (a Unicode scalar value).
void append_utf8(std::string& out, char32_t cp);

}  // namespace tavrin
