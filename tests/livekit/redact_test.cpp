#include "livekit/redact.h"

#include <gtest/gtest.h>

namespace tavrin::livekit {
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
        {"nothing to hide", "connection refused (os error 111)", "opaque", "connection refused (os error 111)"},
        {"empty text", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(redact_secrets(c.text, c.secret), c.want);
    }
}

TEST(RedactSecrets, ASecretThatContainsTheMarkerDoesNotLoop) {
    EXPECT_EQ(redact_secrets("a [redacted] b", "[redacted]"), "a [redacted] b");
}

}  // namespace
}  // namespace tavrin::livekit
