// The client's optional limits: body size and https only.
#include <gtest/gtest.h>

#include "lib/http/client.h"
#include "test_server.h"

namespace tavrin::http {
namespace {

using testing::TestServer;

// A body over the cap gives an error, not a truncated body.
TEST(HttpClientLimits, BodyLongerThanTheCapFails) {
    TestServer server([](const testing::SeenRequest&) { return TestServer::response("200 OK", std::string(100000, 'x')); });
    struct Case {
        std::size_t cap;
        // The cap itself still passes: 100000 bytes fit a cap of 100000 and fail at 99999.
        bool ok;
    } cases[] = {{100000, true}, {99999, false}, {10, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cap);
        // Built anew for each case, as the cap is a build option.
        auto client = Client::build({.max_body_bytes = c.cap});
        ASSERT_TRUE(client.ok());
        auto r = client->send_blocking({"GET", server.url("/big"), {}, ""});
        ASSERT_EQ(r.ok(), c.ok);
        if (r.ok()) {
            EXPECT_EQ(r->body.size(), 100000u);
        } else {
            EXPECT_EQ(r.error().text(), "error sending request for url (" + server.url("/big") +
                                            "): response body too large");
        }
    }
}

TEST(HttpClientLimits, HttpsOnlyNeverSpeaksPlainHttp) {
    TestServer target([](const testing::SeenRequest&) { return TestServer::response("200 OK", "plain"); });
    // Refers to target, which is declared first and so outlives this server.
    TestServer redirect([&](const testing::SeenRequest&) {
        return TestServer::response("302 Found", "", {"Location: " + target.url("/x")});
    });
    auto client = Client::build({.https_only = true});
    ASSERT_TRUE(client.ok());
    EXPECT_FALSE(client->send_blocking({"GET", target.url("/x"), {}, ""}).ok());
    // Checked before the redirect is followed below, which does connect to target. Zero shows that
    // the refusal came before a connection was opened, not after the answer.
    EXPECT_EQ(target.connections(), 0);
    // Without the rule the same redirect is followed.
    auto followed = Client().send_blocking({"GET", redirect.url("/r"), {}, ""});
    ASSERT_TRUE(followed.ok());
    EXPECT_EQ(followed->body, "plain");
}

}  // namespace
}  // namespace tavrin::http
