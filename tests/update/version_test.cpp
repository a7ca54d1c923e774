/*
 * Checks how version texts are parsed, ordered and printed back. Valid texts go through one
 * parsing helper and are then compared in both directions, so a comparison that answers the same
 * either way is caught. Malformed texts go straight to the parser, since there a refusal is the
 * expected result.
 */
#include "update/version.h"

#include <gtest/gtest.h>

namespace tavrin::update {
namespace {

// A parse failure is recorded without ending the test, and a default Version stands in, so look at
// this failure before any later comparison.
Version v(std::string_view text) {
    auto parsed = parse_version(text);
    EXPECT_TRUE(parsed.ok()) << text << ": " << (parsed ? "" : parsed.error().text());
    return parsed ? *parsed : Version{};
}

TEST(VersionTest, PrecedenceFollowsSemVer) {
    // Each is newer than the one before (the order given by SemVer 2.0 itself, and more).
    const char* ascending[] = {
        "0.2.0-alpha",  "0.2.0-alpha.1", "0.2.0-alpha.beta", "0.2.0-beta", "0.2.0-beta.2",
        "0.2.0-beta.11", "0.2.0-rc.1",   "0.2.0",            "0.2.1",      "0.10.0",
        "1.0.0-0",      "1.0.0-0.0",     "1.0.0-9",          "1.0.0-10",   "1.0.0-a",
        "1.0.0",        "2.0.0",         "18446744073709551615.0.0",
    };
    // Only neighbours are compared, so order matters when adding an entry. "beta.2" before
    // "beta.11" needs numeric comparison, as text order would reverse them.
    for (std::size_t i = 1; i < std::size(ascending); ++i) {
        SCOPED_TRACE(std::string(ascending[i - 1]) + " < " + ascending[i]);
        EXPECT_TRUE(is_newer(v(ascending[i]), v(ascending[i - 1])));
        EXPECT_FALSE(is_newer(v(ascending[i - 1]), v(ascending[i])));
    }
}

TEST(VersionTest, EqualVersionsAreNotNewer) {
    struct Case {
        const char* a;
        const char* b;
    } cases[] = {
        {"0.2.0", "0.2.0"},
        {"v0.2.0", "0.2.0"},
        {"V1.2.3-rc.1", "1.2.3-rc.1"},
        {"1.2.3+build.5", "1.2.3+other"},  // build metadata takes no part
        {"1.2.3-rc.1+x", "1.2.3-rc.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(compare_versions(v(c.a), v(c.b)), std::strong_ordering::equal);
        EXPECT_FALSE(is_newer(v(c.a), v(c.b)));
        EXPECT_FALSE(is_newer(v(c.b), v(c.a)));
    }
}

TEST(VersionTest, TextWithoutTheLeadingV) {
    EXPECT_EQ(v("v1.2.3-rc.1+b.7").to_string(), "1.2.3-rc.1+b.7");
    EXPECT_EQ(v("0.3.0").to_string(), "0.3.0");
}

TEST(VersionTest, MalformedVersionsAreRefused) {
    // The long number is one above the largest 64-bit value, which the ascending list accepts.
    // "1.2.3-01" fails for its leading zero, while "1.0.0-0" is valid.
    const char* bad[] = {
        "",           "v",          "1",          "1.2",         "1.2.3.4",   "01.2.3",   "1.02.3",
        "1.2.03",     "1.2.3-",     "1.2.3+",     "1.2.3-a..b",  "1.2.3-01",  "1.2.3-a_b", "1.2.3+a..b",
        " 1.2.3",     "1.2.3 ",     "vv1.2.3",    "-1.2.3",      "1.-2.3",    "1.2.x",    "18446744073709551616.0.0",
        "1.2.3-\xc3\xa9",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_version(text).ok());
    }
}

}  // namespace
}  // namespace tavrin::update
