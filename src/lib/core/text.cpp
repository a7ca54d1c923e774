/*
 * Trims and shortens UTF-8 text without splitting a character: trimming steps through decoded code
 * points, while cutting only looks at byte patterns.
 */
#include "lib/core/text.h"

#include "lib/core/utf8.h"

#include <cstdint>
#include <optional>

namespace tavrin {
namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

std::string trim_unicode(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto d = decode_utf8_at(text, begin);
        if (!d || !is_white_space(d->cp)) break;
        begin += d->len;
    }
    // Walk forward, remembering where the last non-space character ended.
    std::size_t end = begin;
    for (std::size_t pos = begin; pos < text.size();) {
        auto d = decode_utf8_at(text, pos);
        // A byte that does not decode counts as one non-space character, so it is kept and the
        // walk still advances.
        std::size_t len = d ? d->len : 1;
        if (!d || !is_white_space(d->cp)) end = pos + len;
        pos += len;
    }
    return std::string(text.substr(begin, end - begin));
}

std::string truncate_with_ellipsis(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    // text[cut] is the first byte dropped; while it is a continuation byte the cut moves back.
    // "aé" with limit 2 becomes "a…", and the ellipsis adds three bytes that the limit does not
    // count.
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + "\xE2\x80\xA6";
}

}  // namespace tavrin
