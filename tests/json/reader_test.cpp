/*
 * Checks ObjectReader from the caller's side: documents are parsed or built in place, members are
 * read by name and type, and both the values and the exact error texts are compared. Integer
 * limits run through a table by way of read_int(), while error_of() turns results of different
 * types into plain strings that one table can hold. The error wording is part of what these tests
 * fix, so changing a message in the reader means changing it here.
 */
#include "lib/json/reader.h"

#include <gtest/gtest.h>

#include <limits>

namespace tavrin::json {
namespace {

using nlohmann::json;

template <class R>
std::string error_of(const R& result) {
    // A read that wrongly succeeds shows up as "ok" in the comparison, instead of asking a good
    // result for its error.
    return result.ok() ? "ok" : result.error().text();
}

// Runs one integer reader and returns its value as text, or its error.
std::string read_int(const ObjectReader& r, const std::string& kind) {
    // Generic because the four readers return results of different integer types; value and error
    // both become text, so one expected string covers either outcome.
    auto show = [](const auto& res) -> std::string {
        if (!res) return res.error().text();
        return std::to_string(*res);
    };
    if (kind == "i32") return show(r.i32("n"));
    if (kind == "u32") return show(r.u32("n"));
    if (kind == "i64") return show(r.i64("n"));
    // Any kind other than the three above is read as u64, so a misspelt kind in the table would
    // not be reported as such.
    return show(r.u64("n"));
}

TEST(ObjectReader, IntegerRangesAreExact) {
    const std::string i32_range = "member `n`: expected integer from -2147483648 to 2147483647";
    const std::string u32_range = "member `n`: expected integer from 0 to 4294967295";
    const std::string i64_range =
        "member `n`: expected integer from -9223372036854775808 to 9223372036854775807";
    const std::string u64_range = "member `n`: expected integer from 0 to 18446744073709551615";
    // Whole floats count as integers: 42.0 reads as 42 and 1e3 as 1000, but 1.5 is refused.
    // 18446744073709551616 is 2^64, one past the u64 maximum, and arrives as a double. Converting
    // an out-of-range double to an integer is undefined in C++, so the range has to be tested
    // before the cast.
    struct Case {
        const char* name;
        const char* kind;
        std::string input;  // the value of "n"
        std::string expect;
    } cases[] = {
        {"i32 max", "i32", "2147483647", "2147483647"},
        {"i32 min", "i32", "-2147483648", "-2147483648"},
        {"i32 over", "i32", "2147483648", i32_range},
        {"i32 under", "i32", "-2147483649", i32_range},
        {"u32 max", "u32", "4294967295", "4294967295"},
        {"u32 over", "u32", "4294967296", u32_range},
        {"u32 negative", "u32", "-1", u32_range},
        {"i64 max", "i64", "9223372036854775807", "9223372036854775807"},
        {"i64 min", "i64", "-9223372036854775808", "-9223372036854775808"},
        {"i64 over", "i64", "9223372036854775808", i64_range},
        {"u64 max", "u64", "18446744073709551615", "18446744073709551615"},
        {"u64 over (parsed as float)", "u64", "18446744073709551616", u64_range},
        {"u64 negative", "u64", "-5", u64_range},
        {"float without fraction", "i32", "42.0", "42"},
        {"float exponent", "u32", "1e3", "1000"},
        {"float with fraction", "i64", "1.5", i64_range},
        {"float just past i64", "i64", "9.3e18", i64_range},
        {"float at 2^64", "u64", "1.8446744073709552e19", u64_range},
        {"string", "i32", "\"7\"", i32_range},
        {"boolean", "u64", "true", u64_range},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The input is pasted in as raw JSON, which is why the string case brings its own quotes.
        json doc = json::parse("{\"n\":" + c.input + "}");
        ObjectReader r(doc, "test");
        EXPECT_EQ(read_int(r, c.kind), c.expect);
    }
}

TEST(ObjectReader, TypedMembersAndErrors) {
    json doc = json::parse(R"({
        "sessionId": "s-1", "flag": true, "ratio": 0.25, "count": 3,
        "roles": ["a", "b"], "mixed": ["a", 1], "nothing": null,
        "inner": {"name": 5, "ok": "yes"}, "num": "3"
    })");
    // The name given here does not appear in the member errors below; they start from the member's
    // own path.
    ObjectReader r(doc, "session");

    EXPECT_EQ(*r.string("sessionId"), "s-1");
    EXPECT_TRUE(*r.boolean("flag"));
    EXPECT_DOUBLE_EQ(*r.number("ratio"), 0.25);
    // An integer in the document is also readable as a number.
    EXPECT_DOUBLE_EQ(*r.number("count"), 3.0);
    EXPECT_EQ(*r.string_list("roles"), (std::vector<std::string>{"a", "b"}));

    // Two layers: the outer result says whether the read worked, the inner optional whether there
    // was a value. Absent and null both give success with an empty optional; a present value of
    // the wrong type is still an error, as the table below checks.
    auto opt_missing = r.optional<std::string>("absent");
    ASSERT_TRUE(opt_missing.ok());
    EXPECT_FALSE(opt_missing->has_value());
    auto opt_null = r.optional<std::string>("nothing");
    ASSERT_TRUE(opt_null.ok());
    EXPECT_FALSE(opt_null->has_value());
    auto opt_present = r.optional<std::int32_t>("count");
    ASSERT_TRUE(opt_present.ok());
    EXPECT_EQ(opt_present->value(), 3);

    // The nested reader remembers where it came from, so its errors carry the whole path, as in
    // `inner.name`.
    auto inner = r.object("inner");
    ASSERT_TRUE(inner.ok());
    EXPECT_EQ(*inner->string("ok"), "yes");

    // The reads happen while the table is being built; the loop only compares texts.
    struct Case {
        const char* name;
        std::string got;
        std::string error;
    } cases[] = {
        {"string of number", error_of(r.string("count")), "member `count`: expected string"},
        {"missing", error_of(r.string("absent")), "member `absent`: missing"},
        {"null is missing", error_of(r.boolean("nothing")), "member `nothing`: missing"},
        {"boolean", error_of(r.boolean("sessionId")), "member `sessionId`: expected boolean"},
        {"number from text", error_of(r.number("num")), "member `num`: expected number"},
        {"list with a number", error_of(r.string_list("mixed")), "member `mixed`: expected list of strings"},
        {"optional of wrong type", error_of(r.optional<bool>("count")), "member `count`: expected boolean"},
        {"object of string", error_of(r.object("sessionId")), "member `sessionId`: expected object"},
        {"nested member", error_of(inner->string("name")), "member `inner.name`: expected string"},
        {"nested missing object", error_of(r.object("absent")), "member `absent`: missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.error);
    }
}

TEST(ObjectReader, NotAnObject) {
    json doc = json::parse("[1]");
    ObjectReader r(doc, "lesson snapshot");
    ASSERT_FALSE(r.check().ok());
    EXPECT_EQ(r.check().error().text(), "lesson snapshot: expected object");
    // With a root that is not an object, a member read repeats the root's error rather than
    // calling `x` missing.
    EXPECT_EQ(r.string("x").error().text(), "lesson snapshot: expected object");
}

TEST(ObjectReader, NonFiniteNumberRefused) {
    // JSON text has no spelling for infinity, so the document is built in memory instead of
    // parsed.
    json doc = json::object({{"x", std::numeric_limits<double>::infinity()}});
    ObjectReader r(doc, "t");
    ASSERT_FALSE(r.number("x").ok());
    EXPECT_EQ(r.number("x").error().text(), "member `x`: expected finite number");
}

}  // namespace
}  // namespace tavrin::json
