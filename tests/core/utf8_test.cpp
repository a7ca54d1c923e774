// Decoding and the lossy repair of ill-formed UTF-8: one U+FFFD per maximal
// ill-formed subpart, as Unicode recommends and other decoders do.
#include "lib/core/utf8.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

// The three UTF-8 bytes of U+FFFD, spelled out so that the expected texts do not depend on the
// functions under test.
constexpr std::string_view kFffd = "\xEF\xBF\xBD";

std::string fffd(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += kFffd;
    return out;
}

TEST(Utf8Lossy, ReplacesEachMaximalIllFormedSubpartOnce) {
    // The count depends on how far the bytes could still begin a valid sequence. F0 9F 98 could,
    // so it becomes one U+FFFD; E0 must be followed by A0 to BF, so in E0 80 AF each byte is
    // replaced by itself, three in all. Literals are split before b and A because a hex escape
    // takes in every hex digit that follows it.
    struct Case {
        const char* name;
        std::string in;
        std::string want;
    } cases[] = {
        {"well-formed text stays", "zażółć € 😀", "zażółć € 😀"},
        {"empty", "", ""},
        {"emoji cut after three bytes", "a\xF0\x9F\x98", "a" + fffd(1)},
        {"emoji cut after two bytes, text follows", "\xF0\x9F" "b", fffd(1) + "b"},
        {"emoji missing its lead", "\x9F\x98\x80", fffd(3)},
        {"three-byte sequence cut", "\xE2\x82" "x", fffd(1) + "x"},
        {"two-byte lead at the end", "ok\xC5", "ok" + fffd(1)},
        {"lone continuation byte", "a\x80" "b", "a" + fffd(1) + "b"},
        {"overlong two-byte forms", "\xC0\xAF\xC1\xBF", fffd(4)},
        {"overlong three-byte form", "\xE0\x80\xAF", fffd(3)},
        {"overlong four-byte form", "\xF0\x80\x80\xAF", fffd(4)},
        {"surrogate", "\xED\xA0\x80", fffd(3)},
        {"past U+10FFFF", "\xF4\x90\x80\x80", fffd(4)},
        {"leads F5 to FF", "\xF5\xF8\xFC\xFE\xFF", fffd(5)},
        {"F5 with continuations", "\xF5\x80\x80", fffd(3)},
        {"sequence broken by an ASCII byte", "\xE2\x82" "A\xE2\x82\xAC", fffd(1) + "A€"},
        {"two cut sequences in a row", "\xF0\x9F\xF0\x9F\x98\x80", fffd(1) + "😀"},
        {"last code points of each length", "\x7F\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF",
         "\x7F\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8_lossy(c.in), c.want);
        // Repair must leave well-formed text alone and change each ill-formed row, so comparing
        // input with wanted output gives the expected validity without another column.
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.want);
        EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.in)));
    }
}

TEST(Utf8Decode, GivesTheCodePointAndItsLength) {
    struct Case {
        std::string in;
        std::optional<char32_t> cp;
        std::size_t len;
    } cases[] = {
        {"A", U'A', 1}, {"ż", U'ż', 2}, {"€", U'€', 3}, {"😀", U'😀', 4},
        {"\xF0\x9F\x98", std::nullopt, 0}, {"\xED\xBF\xBF", std::nullopt, 0}, {"\xC1\x81", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto d = decode_utf8_at(c.in, 0);
        ASSERT_EQ(d.has_value(), c.cp.has_value());
        // Rows that must not decode end here, so their length of 0 is never compared. C1 81 is one
        // of them, an overlong form of 'A'.
        if (!d) continue;
        EXPECT_EQ(d->cp, *c.cp);
        EXPECT_EQ(d->len, c.len);
    }
}

}  // namespace
}  // namespace tavrin
