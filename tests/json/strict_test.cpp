/*
 * Pins down what parse_strict() adds to plain JSON parsing: duplicate member names and nesting
 * past kMaxDepth are refused, and errors give only a kind and a position. Inputs carry marker
 * words such as "secret", so a message that quoted its input would fail the test. Lines and
 * columns count from 1, and columns count bytes.
 */
#include "lib/json/strict.h"

#include <gtest/gtest.h>

namespace tavrin::json {
namespace {

TEST(ParseStrict, AcceptsValidDocuments) {
    // "b" occurs both inside "a" and beside it: names have to be unique only within one object.
    auto r = parse_strict(R"({"a":{"b":[1,2,{"c":"x"}]},"b":{"b":true},"t":"zażółć"})");
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ((*r)["a"]["b"][2]["c"], "x");
    EXPECT_EQ((*r)["t"], "zażółć");
    // Same name in sibling objects and at different levels is fine.
    EXPECT_TRUE(parse_strict(R"([{"id":1},{"id":2}])").ok());
}

TEST(ParseStrict, ErrorsGiveKindAndPositionOnly) {
    // A duplicate is reported at the opening quote of the second name: in {"x":1,"x":2} that is
    // column 8. A syntax error points at the byte that broke the rule, so `tru}` fails at the
    // brace, and input that ends early points one past its last byte.
    struct Case {
        const char* name;
        std::string input;
        std::string error;
    } cases[] = {
        {"duplicate at top", R"({"x":1,"x":2})", "invalid JSON: duplicate member at line 1 column 8"},
        {"duplicate at depth", R"({"a":[{"k":1}, {"k":2, "n":{"q":0,"q":1}}]})",
         "invalid JSON: duplicate member at line 1 column 35"},
        {"duplicate on later line", "{\n  \"token\": \"secret-1\",\n  \"token\": \"secret-2\"\n}",
         "invalid JSON: duplicate member at line 3 column 3"},
        {"duplicate after escaped quote", R"({"a\"b":1,"a\"b":2})",
         "invalid JSON: duplicate member at line 1 column 11"},
        {"bad literal", R"({"a": tru})", "invalid JSON: syntax error at line 1 column 10"},
        {"bad token on line 2", "{\"access_token\": \"abc\",\n x}", "invalid JSON: syntax error at line 2 column 2"},
        {"trailing garbage", R"({"a":1} secret)", "invalid JSON: syntax error at line 1 column 9"},
        {"unterminated", R"({"a": "secret)", "invalid JSON: unexpected end of input at line 1 column 14"},
        {"empty", "", "invalid JSON: unexpected end of input at line 1 column 1"},
        {"bad utf-8 in string", "[\"\xC3\x28\"]", "invalid JSON: syntax error at line 1 column 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = parse_strict(c.input);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), c.error);
        // Checked apart from the exact text, so the guard stays even if the expected messages are
        // edited.
        EXPECT_EQ(r.error().text().find("secret"), std::string::npos);
        EXPECT_EQ(r.error().text().find("abc"), std::string::npos);
    }
}

// Member names are input too: a token used as a name, a name cut inside a
// character, control bytes. No byte of the name reaches the error text.
TEST(ParseStrict, DuplicateMemberErrorsQuoteNoName) {
    const std::string long_name = std::string(63, 'a') + "\xC5\x82" + "sekret";  // "ł" across byte 64
    struct Case {
        const char* name;
        std::string member;
    } cases[] = {
        {"token as name", "eyJhbGciOiJIUzI1NiJ9.c2VrcmV0.c2ln"},
        {"multi-byte character at the cut", long_name},
        {"escaped name", "\\u0074oken-sekret"},
        {"control character", "a\\nsekret"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The member goes in as JSON source, with escapes unresolved, so its size is the number of
        // bytes it takes up in the document.
        const std::string doc = "{\"" + c.member + "\":1,\"" + c.member + "\":2}";
        auto r = parse_strict(doc);
        ASSERT_FALSE(r.ok());
        // Before the second name's opening quote stand two bytes, the member, and the four bytes
        // `":1,`, which puts the quote at size + 7: a 9-byte member gives column 16.
        EXPECT_EQ(r.error().text(),
                  "invalid JSON: duplicate member at line 1 column " + std::to_string(c.member.size() + 7));
    }
}

TEST(ParseStrict, RefusesExcessiveNesting) {
    std::string ok(kMaxDepth, '[');
    ok += std::string(kMaxDepth, ']');
    EXPECT_TRUE(parse_strict(ok).ok());

    std::string deep(kMaxDepth + 1, '[');
    deep += std::string(kMaxDepth + 1, ']');
    auto r = parse_strict(deep);
    ASSERT_FALSE(r.ok());
    // The first bracket past the limit is refused where it stands: column 257 for the limit of 256
    // named in the text.
    EXPECT_EQ(r.error().text(), "invalid JSON: nesting deeper than 256 at line 1 column " +
                                    std::to_string(kMaxDepth + 1));
}

}  // namespace
}  // namespace tavrin::json
