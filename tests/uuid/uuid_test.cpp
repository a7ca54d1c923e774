/*
 * Checks the UUID type through its text form, its raw bytes and its ordering. Accepted spellings
 * must all lead to one canonical text, and refused ones to an exact error message. Generated
 * values are checked bit by bit and sent through text and back.
 */
#include "lib/core/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace tavrin {
namespace {

TEST(Uuid, ParsesEveryAcceptedForm) {
    const std::string canonical = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"hyphenated", canonical},
        {"upper case", "6BA7B810-9DAD-11D1-80B4-00C04FD430C8"},
        {"mixed case", "6Ba7B810-9dAd-11D1-80b4-00C04fD430c8"},
        {"simple", "6ba7b8109dad11d180b400c04fd430c8"},
        {"braced", "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}"},
        {"urn", "urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8"},
        {"urn upper prefix", "URN:UUID:6ba7b810-9dad-11d1-80b4-00c04fd430c8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = Uuid::parse(c.text);
        ASSERT_TRUE(parsed.ok()) << parsed.error().text();
        EXPECT_EQ(parsed->to_string(), canonical);
        // The first and last bytes show that a prefix or brace has not shifted the digits.
        EXPECT_EQ(parsed->bytes()[0], 0x6b);
        EXPECT_EQ(parsed->bytes()[15], 0xc8);
    }
}

TEST(Uuid, RejectsMalformedTextWithReadableErrors) {
    struct Case {
        const char* name;
        std::string text;
        // Compared in full, so rewording a message breaks this test. Positions count from 1: the
        // "g" at index 35 is reported as position 36. Braces are left out of the length, so the
        // 34-character braced simple form is reported as 32. The last case has 32 characters with
        // its hyphens, so it is read as the simple form and fails at its first hyphen.
        std::string error;
    } cases[] = {
        {"empty", "", "invalid UUID: expected 32 hex digits, optionally in groups 8-4-4-4-12, got 0 characters"},
        {"short", "6ba7b810-9dad-11d1-80b4-00c04fd430c",
         "invalid UUID: expected 32 hex digits, optionally in groups 8-4-4-4-12, got 35 characters"},
        {"not hex", "6ba7b810-9dad-11d1-80b4-00c04fd430cg", "invalid UUID: unexpected character at position 36"},
        {"hyphen misplaced", "6ba7b8109-dad-11d1-80b4-00c04fd430c8", "invalid UUID: expected `-` at position 9"},
        {"unclosed brace", "{6ba7b810-9dad-11d1-80b4-00c04fd430c8", "invalid UUID: missing closing `}`"},
        {"braced simple form", "{6ba7b8109dad11d180b400c04fd430c8}",
         "invalid UUID: expected 32 hex digits, optionally in groups 8-4-4-4-12, got 32 characters"},
        {"hyphen in simple form", "6ba7b810-9dad-11d1-80b4-00c04fd4",
         "invalid UUID: unexpected character at position 9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = Uuid::parse(c.text);
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error().text(), c.error);
    }
}

TEST(Uuid, NewV4SetsVersionAndVariantAndDiffers) {
    std::set<Uuid> seen;
    for (int i = 0; i < 64; ++i) {
        Uuid u = Uuid::new_v4();
        // The high half of byte 6 holds the version, and the top two bits of byte 8 must be 10,
        // giving 0x80 to 0xBF.
        EXPECT_EQ(u.bytes()[6] >> 4, 4);
        EXPECT_EQ(u.bytes()[8] & 0xC0, 0x80);
        std::string text = u.to_string();
        // Eight digits, a hyphen, four digits and a hyphen come before index 14, so this is the
        // first digit of byte 6.
        EXPECT_EQ(text[14], '4');
        auto back = Uuid::parse(text);
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(*back, u);
        seen.insert(u);
    }
    // The set drops equal values, so a single repeat among the 64 would make it smaller.
    EXPECT_EQ(seen.size(), 64u);
}

TEST(Uuid, OrdersByBytes) {
    // The values first differ at byte 14, 0 against 1, while byte 15 is 1 against 0. Comparing
    // from the last byte backwards would therefore give the opposite order.
    auto a = Uuid::parse("00000000-0000-0000-0000-000000000001");
    auto b = Uuid::parse("00000000-0000-0000-0000-000000000100");
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_LT(*a, *b);
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(Uuid().is_nil());
}

}  // namespace
}  // namespace tavrin
