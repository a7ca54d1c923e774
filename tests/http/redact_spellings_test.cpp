#include "lib/http/redact_spellings.h"

#include <gtest/gtest.h>

namespace tavrin::http {
namespace {

std::string redact(std::string_view text, std::string_view secret) {
    const std::string_view secrets[] = {secret};
    return redact_secret_spellings(text, secrets);
}

// An identity provider's answer quoting a refresh token the way JSON writers
// and URL encoders do: each spelling is cut whole, its neighbours stay.
TEST(RedactSecretSpellings, CutsEverySpellingOfTheSecret) {
    const std::string token = "eyJr.a/b+c.Z9";
    struct Case {
        const char* name;
        std::string text;
        std::string want;
    } cases[] = {
        {"literal", R"({"error_description":"token eyJr.a/b+c.Z9 expired"})",
         R"({"error_description":"token [redacted] expired"})"},
        {"one character as \\u, lower-case hex", R"("eyJr\u002ea/b+c.Z9")", R"("[redacted]")"},
        {"upper-case hex", R"("eyJr\u002Ea/b+c.Z9")", R"("[redacted]")"},
        {"escaped slash", R"(x eyJr.a\/b+c.Z9 y)", "x [redacted] y"},
        {"every character as \\u",
         R"(\u0065\u0079\u004a\u0072\u002e\u0061\u002f\u0062\u002b\u0063\u002e\u005a\u0039!)", "[redacted]!"},
        {"percent-encoded, both cases", "t=eyJr%2ea%2Fb%2Bc.Z9&x", "t=[redacted]&x"},
        {"every byte percent-encoded", "%65%79%4A%72%2E%61%2F%62%2B%63%2E%5A%39", "[redacted]"},
        {"JSON and percent mixed in one layer", R"(eyJr\u002ea%2fb+c.Z9)", "[redacted]"},
        {"percent-encoded JSON escape", "eyJr%5Cu002ea/b+c.Z9", "[redacted]"},
        {"JSON-escaped percent sign", R"(eyJr\u00252ea/b+c.Z9)", "[redacted]"},
        {"JSON escape of a JSON escape", R"(eyJr\\u002ea\\\/b+c.Z9)", "[redacted]"},
        {"twice percent-encoded", "eyJr%252ea%252Fb%252Bc.Z9", "[redacted]"},
        // Both at once would read "%4e" as one escape.
        {"a JSON escape after a stray %4", R"(%4eyJr\u002ea/b+c.Z9)", "%4[redacted]"},
        {"twice, in two spellings", R"(eyJr.a/b+c.Z9 and eyJr\u002ea/b+c.Z9)", "[redacted] and [redacted]"},
        {"a near miss stays", "eyJr.a/b+c.Z8", "eyJr.a/b+c.Z8"},
        {"a lone surrogate before it stays", R"(\ud800eyJr.a/b+c.Z9)", R"(\ud800[redacted])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(redact(c.text, token), c.want);
    }
}

TEST(RedactSecretSpellings, SpaceAndPlusAreOneCharacter) {
    EXPECT_EQ(redact("code=a+b+c+d+e!", "a b c d e"), "code=[redacted]!");
    EXPECT_EQ(redact("code=a%20b%20c%20d%20e!", "a b c d e"), "code=[redacted]!");
}

TEST(RedactSecretSpellings, SeveralSecretsAndOverlappingHits) {
    const std::string_view secrets[] = {"code-0123456789", "verifier-abcdefghij", "", "0123456789-x"};
    EXPECT_EQ(redact_secret_spellings(R"(code-0123456789-x then verifier-abcdefghij\u0021)", secrets),
              "[redacted] then [redacted]\\u0021");
    // Empty secrets alone change nothing.
    const std::string_view none[] = {""};
    EXPECT_EQ(redact_secret_spellings("a\\u0062c", none), "a\\u0062c");
}

TEST(RedactSecretSpellings, CharactersBeyondTheBasicPlane) {
    // U+1F600 as a surrogate pair inside the secret.
    EXPECT_EQ(redact(R"(x-\ud83d\ude00-secret-y)", "x-\xF0\x9F\x98\x80-secret-y"), "[redacted]");
}

TEST(RedactSecretSpellings, DeeperThanTheLayersCoveredIsLeft) {
    static_assert(kSpellingLayers == 4);
    // The first character percent-encoded five times over.
    const std::string text = "%2525252565yJr.a/b+c.Z9";
    EXPECT_EQ(redact(text, "eyJr.a/b+c.Z9"), text);
}

TEST(RedactSecretSpellings, LongTextsStayLinear) {
    // Backslashes and percent signs everywhere, none of them a whole escape,
    // and a secret at the end: each layer is one pass.
    std::string text;
    while (text.size() < (1u << 20)) text += "\\u00%4%\\";
    text += "verifier-abcdefghij";
    const std::string got = redact(text, "verifier-abcdefghij");
    EXPECT_TRUE(got.ends_with("\\[redacted]"));
}

}  // namespace
}  // namespace tavrin::http
