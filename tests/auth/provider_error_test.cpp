// What is told of an identity provider's error answer: the status and the
// OAuth error code where it may be logged, the body without the secrets the
// request carried where the student sees it.
#include "auth/provider_error.h"

#include <thread>

#include <gtest/gtest.h>

#include "auth/login.h"
#include "auth/test_app.h"
#include "http/test_server.h"
#include "lib/async/block_on.h"
#include "lib/http/form.h"

namespace tavrin::auth {
namespace {

using http::testing::SeenRequest;
using http::testing::TestServer;

TEST(ProviderFailure, StatusAndASanitisedErrorCodeOnly) {
    const std::string_view secrets[] = {"refresh.token-123"};
    struct Case {
        const char* name;
        std::string body;
        std::string want;
    } cases[] = {
        {"code and description", R"({"error":"invalid_request","error_description":"refresh.token-123"})",
         "400 Bad Request: invalid_request"},
        {"not JSON", "<html>refresh.token-123</html>", "400 Bad Request"},
        {"no error member", R"({"error_description":"x"})", "400 Bad Request"},
        {"error not a text", R"({"error":{"code":"x"}})", "400 Bad Request"},
        {"two error members", R"({"error":"a","error":"b"})", "400 Bad Request"},
        {"characters a code may not hold dropped", R"({"error":"in\"va\\lid\n_gr\u00e9ant\u0000"})",
         "400 Bad Request: invalid_grant"},
        {"long code cut", R"({"error":")" + std::string(100, 'x') + R"("})",
         "400 Bad Request: " + std::string(kMaxProviderErrorCode, 'x')},
        {"code quoting the secret escaped", R"({"error":"bad refresh\u002etoken-123"})",
         "400 Bad Request: bad [redacted]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(provider_failure(400, c.body, secrets), c.want);
    }
}

TEST(ShownProviderBody, SecretsCutInAnySpellingThenShortened) {
    const std::string_view secrets[] = {"code.abc-0123456789", "verifier~0123456789"};
    EXPECT_EQ(shown_provider_body(R"({"d":"code\u002eabc-0123456789 and verifier%7E0123456789"})", secrets, 256),
              R"({"d":"[redacted] and [redacted]"})");
    // Other token shapes go too; a long answer is cut after the redaction.
    EXPECT_EQ(shown_provider_body("Bearer abc " + std::string(300, 'x'), secrets, 20), "Bearer [redacted] xx…");
    // A secret spelled across the cut is not shown in part.
    EXPECT_EQ(shown_provider_body(std::string(10, 'y') + "code.abc-0123456789", secrets, 14), "yyyyyyyyyy[red…");
}

// The token endpoint refuses the code with an answer quoting the code and
// the verifier it was sent: the sign-in's error still shows the answer, with
// both cut out.
TEST(CodeExchange, FailureShowsTheAnswerWithoutTheCodeOrVerifier) {
    test::TempConfigDir cfg;
    test::FakeClock clock;
    TestServer provider([](const SeenRequest& r) {
        std::string code, verifier;
        for (auto& [name, value] : http::form_decode(r.body)) {
            if (name == "code") code = value;
            if (name == "code_verifier") verifier = value;
        }
        // The code with every character escaped, the verifier percent-encoded in lower case.
        std::string escaped, encoded;
        for (unsigned char c : code) escaped += "\\u00" + std::string{"0123456789abcdef"[c >> 4], "0123456789abcdef"[c & 15]};
        for (unsigned char c : verifier) encoded += "%" + std::string{"0123456789abcdef"[c >> 4], "0123456789abcdef"[c & 15]};
        return TestServer::response("400 Bad Request", R"({"error":"invalid_grant","error_description":"code )" +
                                                           escaped + " verifier " + encoded + R"("})");
    });
    auto auth = test::make_auth(provider.url(""), std::make_shared<platform::fake::MemoryCredentialStore>(), clock.fn());
    std::thread browser;
    auto r = async::block_on(sign_in_with_pkce(*auth, test::browser_returning("the.code-4711", browser),
                                               CallbackOptions{.deadline = std::chrono::seconds(20)}));
    browser.join();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(),
              R"(PKCE login failed: token endpoint returned 400 Bad Request: {"error":"invalid_grant",)"
              R"("error_description":"code [redacted] verifier [redacted]"})");
}

}  // namespace
}  // namespace tavrin::auth
