#include "lib/http/redact.h"

#include <gtest/gtest.h>

#include "support/small_stack.h"

namespace tavrin::http {
namespace {

TEST(RedactSecrets, RemovesTokensInEveryShapeTheLibraryQuotesThem) {
    const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJzdHVkZW50In0.c2lnbmF0dXJl";
    struct Case {
        const char* name;
        std::string text;
        std::string secret;
        std::string want;
    } cases[] = {
        {"query member", "failed: ws://h:7880/rtc?access_token=abc.def&auto_subscribe=1", "",
         "failed: ws://h:7880/rtc?access_token=[redacted]&auto_subscribe=1"},
        {"query member at the end", "GET /rtc/validate?access_token=xyz", "", "GET /rtc/validate?access_token=[redacted]"},
        {"plain token member", "url?token=s3cr3t then", "", "url?token=[redacted] then"},
        {"bearer value", "Authorization: Bearer abc123", "", "Authorization: Bearer [redacted]"},
        {"bare jwt", "bad token " + jwt + " refused", "", "bad token [redacted] refused"},
        {"known secret anywhere", "opaque-secret-42 was refused twice: opaque-secret-42", "opaque-secret-42",
         "[redacted] was refused twice: [redacted]"},
        {"member name in capitals", "ws://h/rtc?ACCESS_TOKEN=abc#frag", "", "ws://h/rtc?ACCESS_TOKEN=[redacted]#frag"},
        {"empty member value", "token=&x=1", "", "token=[redacted]&x=1"},
        {"bearer over several blanks", "bearer \t abc,next", "", "bearer \t [redacted],next"},
        {"bearer without a value", "Bearer ;x", "", "Bearer ;x"},
        {"jwt inside a longer word", "xeyJa.b.c;", "", "x[redacted];"},
        {"not a jwt: empty middle part", "eyJa..c", "", "eyJa..c"},
        {"not a jwt, then a member inside it", "eyJtoken=abc", "", "eyJtoken=[redacted]"},
        {"nothing to hide", "connection refused (os error 111)", "opaque", "connection refused (os error 111)"},
        {"empty text", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(redact_secrets(c.text, c.secret), c.want);
    }
}

// The texts come from outside: a token of any length is handled in bounded
// stack (a regex engine recursed per character and overflowed at about 10 K).
TEST(RedactSecrets, MegabyteInputsRunInBoundedStack) {
    const std::size_t mib = 1 << 20;
    const std::string big(mib, 'A');
    std::string eyj_run;
    while (eyj_run.size() < mib) eyj_run += "eyJ";
    struct Case {
        const char* name;
        std::string text;
        std::string want;
    } cases[] = {
        {"query member", "?access_token=" + big + "&x", "?access_token=[redacted]&x"},
        {"bearer value", "Bearer " + big, "Bearer [redacted]"},
        {"jwt", "eyJ" + big + "." + big + "." + big, "[redacted]"},
        {"blanks after bearer", "Bearer" + std::string(mib, ' '), "Bearer" + std::string(mib, ' ')},
        // Every third byte starts a JWT that fails at the end: a rescan from
        // each would be quadratic.
        {"jwt starts everywhere", eyj_run, eyj_run},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string got;
        test::run_on_small_stack([&] { got = redact_secrets(c.text, "opaque"); });
        EXPECT_TRUE(got == c.want) << got.substr(0, 80);
    }
}

TEST(RedactSecrets, ASecretThatContainsTheMarkerDoesNotLoop) {
    EXPECT_EQ(redact_secrets("a [redacted] b", "[redacted]"), "a [redacted] b");
}

}  // namespace
}  // namespace tavrin::http
