/*
 * Checks the values of a PKCE login, the authorization address that carries them and the text
 * helpers around them. The step from verifier to challenge is pinned with a known pair and then
 * repeated on random attempts, which must also differ from one another. Base64url, form decoding
 * and Unicode trimming have small tables or samples of their own. The tests share no state.
 */
#include "auth/pkce.h"

#include <set>

#include <gtest/gtest.h>

#include "lib/http/form.h"
#include "auth/login.h"
#include "lib/core/base64.h"
#include "lib/core/text.h"

namespace tavrin::auth {
namespace {

TEST(Pkce, ChallengeMatchesTheRfcVector) {
    EXPECT_EQ(challenge_for("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, FreshAttemptsHaveWellFormedDistinctValues) {
    const std::string unreserved = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
    std::set<std::string> verifiers, states;
    std::set<char> seen;
    for (int i = 0; i < 200; ++i) {
        PkceChallenge p = make_pkce_challenge();
        ASSERT_EQ(p.code_verifier.size(), 64u);
        for (char c : p.code_verifier) ASSERT_NE(unreserved.find(c), std::string::npos) << c;
        seen.insert(p.code_verifier.begin(), p.code_verifier.end());
        EXPECT_EQ(p.code_challenge, challenge_for(p.code_verifier));
        // A SHA-256 digest has 32 bytes, or 256 bits; at 6 bits a character that makes 43
        // characters without padding.
        EXPECT_EQ(p.code_challenge.size(), 43u);
        EXPECT_EQ(p.state.size(), 43u);
        verifiers.insert(p.code_verifier);
        states.insert(p.state);
    }
    // A set drops duplicates, so 200 entries mean that no value came up twice.
    EXPECT_EQ(verifiers.size(), 200u);
    EXPECT_EQ(states.size(), 200u);
    // 12,800 draws reach every one of the 66 characters, including the last ones.
    EXPECT_EQ(seen.size(), 66u);
}

// One, two and three bytes give two, three and four characters, with no = to fill up the group.
// The bytes FB FF start with the 6-bit values 62 and 63, which are - and _ here but + and / in
// plain Base64.
TEST(Pkce, Base64UrlHasNoPaddingAndUrlAlphabet) {
    struct Case { std::string in, out; } cases[] = {
        {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"\xfb\xff", "-_8"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(base64url_no_pad(c.in), c.out);
    }
}

// Comparing the whole address pins the order and the encoding: colons and slashes in the redirect
// address are escaped, and the spaces between scopes become plus signs.
TEST(Pkce, AuthorizationUrlCarriesTheParametersInOrder) {
    AuthSettings s{"http://127.0.0.1:9", "tavrin", "tavrin-desktop"};
    EXPECT_EQ(authorization_url(s, "http://127.0.0.1:5555/tavrin-desktop/callback", "CH", "ST"),
              "http://127.0.0.1:9/realms/tavrin/protocol/openid-connect/auth?response_type=code&client_id=tavrin-desktop"
              "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5555%2Ftavrin-desktop%2Fcallback"
              "&scope=openid+profile+email+offline_access&code_challenge=CH&code_challenge_method=S256&state=ST");
}

// Five pieces give four fields, because the empty one between && is dropped. %41 becomes A while
// the broken escape %zz stays as it is, a name without = has an empty value, and a repeated name
// is kept. An escaped plus stays a plus and isn't taken for a space.
TEST(Form, DecodesPlusPercentAndKeepsOrder) {
    auto fields = http::form_decode("a=1+2&b=%41%zz&&c&a=x%2By");
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields[0], (std::pair<std::string, std::string>{"a", "1 2"}));
    EXPECT_EQ(fields[1], (std::pair<std::string, std::string>{"b", "A%zz"}));
    EXPECT_EQ(fields[2], (std::pair<std::string, std::string>{"c", ""}));
    EXPECT_EQ(fields[3], (std::pair<std::string, std::string>{"a", "x+y"}));
}

// White space beyond ASCII is trimmed at the ends, but U+2003 between letters stays. The last row
// begins with a letter of two bytes, which trimming must not split.
TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
    struct Case { const char* name; std::string in, out; } cases[] = {
        {"ascii", " \t jan \r\n", "jan"},
        {"nbsp and ideographic", "\u00a0jan kowalski\u3000", "jan kowalski"},
        {"line end only", "\n", ""},
        {"inner kept", "a \u2003 b", "a \u2003 b"},
        {"non-space non-ascii kept", "\u017c\u00f3\u0142w", "\u017c\u00f3\u0142w"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trim_unicode(c.in), c.out);
    }
}

}  // namespace
}  // namespace tavrin::auth
