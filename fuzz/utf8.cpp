// UTF-8 decoding and validation against a reference validator written from
// the table of well-formed byte sequences, plus the lossy conversion (one
// U+FFFD per maximal ill-formed subpart) and the encoder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "lib/core/utf8.h"

namespace {

// When `ok` is false, `cp` and `len` are zero, so a caller must not advance by `len`; the main
// loop then takes its step from reference_subpart.
struct Ref {
    bool ok;
    char32_t cp;
    std::size_t len;
};

// Unicode's table of well-formed UTF-8 byte sequences, row by row.
Ref reference_decode(std::string_view s, std::size_t i) {
    // Past the end this gives -1, which lies below every range tested, so a truncated sequence
    // fails like one with a wrong byte. `i` itself must be inside `s`: -1 as the lead would pass
    // the ASCII test.
    auto b = [&](std::size_t k) -> int { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : -1; };
    auto in = [&](std::size_t k, int lo, int hi) { return b(k) >= lo && b(k) <= hi; };
    const int b0 = b(0);
    if (b0 <= 0x7F) return {true, static_cast<char32_t>(b0), 1};
    char32_t cp = 0;
    std::size_t len = 0;
    // C0 and C1 are left out because they could only spell ASCII in two bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF && in(1, 0x80, 0xBF)) {
        len = 2;
    } else if (b0 == 0xE0 && in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF)) {
        // A second byte below A0 would be an overlong form of something under U+0800.
        len = 3;
    } else if (((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) && in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF)) {
        len = 3;
    } else if (b0 == 0xED && in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF)) {
        // ED followed by A0 or more would encode the surrogates U+D800 to U+DFFF.
        len = 3;
    } else if (b0 == 0xF0 && in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF)) {
        len = 4;
    } else if (b0 >= 0xF1 && b0 <= 0xF3 && in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF)) {
        len = 4;
    } else if (b0 == 0xF4 && in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF)) {
        // F4 8F BF BF is U+10FFFF, the last code point.
        len = 4;
    } else {
        return {false, 0, 0};
    }
    // The mask drops the lead's length bits, then each continuation adds six bits: E2 82 AC goes
    // 0x2, 0x82, 0x20AC.
    cp = static_cast<char32_t>(b0 & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07));
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | static_cast<char32_t>(b(k) & 0x3F);
    return {true, cp, len};
}

// Where no well-formed sequence starts at `i`: the length of the maximal
// ill-formed subpart there, the longest run of bytes that begins some row of
// the table (at least the one byte).
std::size_t reference_subpart(std::string_view s, std::size_t i) {
    struct Row {
        int lead_lo, lead_hi, second_lo, second_hi;
        std::size_t len;
    };
    static constexpr Row rows[] = {
        {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
        {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
        {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
    };
    auto b = [&](std::size_t k) -> int { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : -1; };
    // The lead ranges do not overlap, so the first row that matches decides.
    for (const Row& row : rows) {
        if (b(0) < row.lead_lo || b(0) > row.lead_hi) continue;
        std::size_t taken = 1;
        while (taken < row.len) {
            // Only the second byte has a range of its own. E2 82 41 gives 2 and leaves the 41 to
            // be read as "A"; ED A0 80 gives 1 three times over, since A0 and 80 lead no row.
            const int lo = taken == 1 ? row.second_lo : 0x80, hi = taken == 1 ? row.second_hi : 0xBF;
            if (b(taken) < lo || b(taken) > hi) break;
            ++taken;
        }
        return taken;
    }
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    bool all_valid = true;
    std::string expected_lossy;
    // Both branches advance by at least one byte, so the loop ends; empty input skips it and is
    // expected to be valid.
    for (std::size_t i = 0; i < text.size();) {
        const Ref ref = reference_decode(text, i);
        const auto got = tavrin::decode_utf8_at(text, i);
        FUZZ_CHECK(got.has_value() == ref.ok, "decode_utf8_at disagrees with the reference on validity");
        if (ref.ok) {
            FUZZ_CHECK(got->cp == ref.cp && got->len == ref.len, "decode_utf8_at disagrees on code point or length");
            expected_lossy.append(text.substr(i, ref.len));
            std::string encoded;
            tavrin::append_utf8(encoded, ref.cp);
            // Each code point has a single well-formed spelling, so encoding must restore the same
            // bytes.
            FUZZ_CHECK(encoded == text.substr(i, ref.len), "append_utf8 does not give back the decoded bytes");
            i += ref.len;
        } else {
            all_valid = false;
            // These three bytes are U+FFFD in UTF-8.
            expected_lossy.append("\xEF\xBF\xBD");
            i += reference_subpart(text, i);
        }
    }
    FUZZ_CHECK(tavrin::is_valid_utf8(text) == all_valid, "is_valid_utf8 disagrees with the reference");

    const std::string lossy = tavrin::utf8_lossy(text);
    FUZZ_CHECK(lossy == expected_lossy, "utf8_lossy is not one U+FFFD per maximal ill-formed subpart");
    FUZZ_CHECK(tavrin::is_valid_utf8(lossy), "utf8_lossy gave ill-formed text");
    return 0;
}
