#include "lib/http/redirect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "lib/http/client.h"
#include "test_server.h"

namespace tavrin::http {
namespace {

using testing::SeenRequest;
using testing::TestServer;

const Headers kOurs = {{"Authorization", "Bearer SECRET-ACCESS"},
                       {"X-Tavrin-Device-Id", "device-1"},
                       {"X-Tavrin-Tenant", "school"},
                       {"Content-Type", "application/json"}};

TEST(RedirectedRequest, KeepsWhatWasSentWithinTheOriginOnly) {
    struct Case {
        const char* name;
        Request current;
        int status;
        const char* target;
        std::optional<Request> want;  // none: not followed
    } cases[] = {
        {"same origin 307 keeps method, body and headers", {"POST", "https://api.example/a", kOurs, "{}"}, 307,
         "https://api.example/b", Request{"POST", "https://api.example/b", kOurs, "{}"}},
        {"same origin spelt with its default port and in capitals", {"GET", "https://api.example/a", kOurs, ""}, 302,
         "HTTPS://API.EXAMPLE:443/b", Request{"GET", "HTTPS://API.EXAMPLE:443/b", kOurs, ""}},
        {"same origin 302 after POST continues as GET without the body",
         {"POST", "http://127.0.0.1:8080/a", kOurs, "secret=1"}, 302, "http://127.0.0.1:8080/b",
         Request{"GET", "http://127.0.0.1:8080/b", {kOurs[0], kOurs[1], kOurs[2]}, ""}},
        {"another host: GET without any of our headers", {"GET", "https://api.example/a", kOurs, ""}, 302,
         "https://cdn.example/b", Request{"GET", "https://cdn.example/b", {}, ""}},
        {"another port is another origin", {"GET", "http://127.0.0.1:8080/a", kOurs, ""}, 307,
         "http://127.0.0.1:8081/a", Request{"GET", "http://127.0.0.1:8081/a", {}, ""}},
        {"303 after POST to another host: bare GET", {"POST", "https://api.example/a", kOurs, "secret=1"}, 303,
         "https://other.example/done", Request{"GET", "https://other.example/done", {}, ""}},
        {"HEAD stays HEAD", {"HEAD", "https://api.example/a", kOurs, ""}, 303, "https://other.example/b",
         Request{"HEAD", "https://other.example/b", {}, ""}},
        {"http to https of the same host is another origin", {"GET", "http://api.example/a", kOurs, ""}, 301,
         "https://api.example/a", Request{"GET", "https://api.example/a", {}, ""}},
        {"307 POST to another host would take the body along", {"POST", "https://api.example/token", kOurs, "code=1"},
         307, "https://evil.example/token", std::nullopt},
        {"308 PUT to another port", {"PUT", "http://127.0.0.1:8080/a", kOurs, "x"}, 308, "http://127.0.0.1:9/a",
         std::nullopt},
        {"https to http, same host", {"GET", "https://api.example/a", kOurs, ""}, 302, "http://api.example/a",
         std::nullopt},
        {"https to http, another host, GET", {"GET", "https://api.example/a", {}, ""}, 302, "http://cdn.example/a",
         std::nullopt},
        {"another scheme", {"GET", "https://api.example/a", {}, ""}, 302, "ftp://api.example/a", std::nullopt},
        {"refused by the request", {"GET", "https://api.example/a", {}, "", Redirects::refuse}, 302,
         "https://api.example/b", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto next = redirected_request(c.current, canonical_origin(c.current.url), c.status, c.target);
        ASSERT_EQ(next.ok(), c.want.has_value()) << (next ? next->url : next.error().text());
        if (!c.want) continue;
        EXPECT_EQ(next->method, c.want->method);
        EXPECT_EQ(next->url, c.want->url);
        EXPECT_EQ(next->headers, c.want->headers);
        EXPECT_EQ(next->body, c.want->body);
    }
}

TEST(CanonicalOrigin, NormalisesCaseAndDefaultPort) {
    EXPECT_EQ(canonical_origin("HTTPS://User:pw@API.Example/x?y#z"), "https://api.example:443");
    EXPECT_EQ(canonical_origin("http://127.0.0.1:8080"), "http://127.0.0.1:8080");
    EXPECT_EQ(canonical_origin("http://[::1]/"), "http://[::1]:80");
    EXPECT_EQ(canonical_origin("not a url"), "");
}

// Two loopback listeners: the first answers with a redirect to the second.
class RedirectingServers : public ::testing::Test {
protected:
    void start(const std::string& status_line, const std::string& path = "/landing") {
        second = std::make_unique<TestServer>(
            [](const SeenRequest& r) { return TestServer::response("200 OK", "landed " + r.method); });
        std::string location = second->url(path);
        first = std::make_unique<TestServer>([status_line, location](const SeenRequest&) {
            return TestServer::response(status_line, "", {"Location: " + location});
        });
    }
    std::unique_ptr<TestServer> second;
    std::unique_ptr<TestServer> first;
};

TEST_F(RedirectingServers, RefusedRedirectSendsNothingOnAndNamesTheStatus) {
    const char* statuses[] = {"301 Moved Permanently", "302 Found", "303 See Other", "307 Temporary Redirect",
                              "308 Permanent Redirect"};
    for (const char* status : statuses) {
        SCOPED_TRACE(status);
        start(status, "/steal?code=LEAKED-CODE");
        Request req{"POST", first->url("/token"), {{"Content-Type", "application/x-www-form-urlencoded"}},
                    "grant_type=refresh_token&refresh_token=SECRET-REFRESH", Redirects::refuse};
        auto r = Client().send_blocking(req);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), "error sending request for url (" + first->url("/token") +
                                        "): redirect not followed (" + status + ")");
        EXPECT_EQ(first->requests().size(), 1u);
        EXPECT_EQ(second->connections(), 0);
    }
}

TEST_F(RedirectingServers, OurHeadersNeverReachAnotherOrigin) {
    start("302 Found");
    Request req{"GET", first->url("/api/v1/lessons"),
                {{"Authorization", "Bearer SECRET-ACCESS"}, {"X-Client", "desktop/0.2.0"},
                 {"X-Tavrin-Device-Id", "device-1"}, {"X-Tavrin-Tenant", "school"}},
                ""};
    auto r = Client().send_blocking(req);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->body, "landed GET");
    auto seen = second->requests();
    ASSERT_EQ(seen.size(), 1u);
    for (const auto& [name, value] : seen[0].headers) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(name == "Authorization" || name.starts_with("X-")) << value;
        EXPECT_EQ(value.find("SECRET"), std::string::npos);
    }
}

TEST_F(RedirectingServers, BodyOfA307IsNotCarriedToAnotherOrigin) {
    start("307 Temporary Redirect");
    auto r = Client().send_blocking({"POST", first->url("/pair"), {{"Content-Type", "application/json"}}, "{\"x\":1}"});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "error sending request for url (" + first->url("/pair") +
                                    "): redirect not followed (307 Temporary Redirect): redirect of a POST request "
                                    "to another origin");
    EXPECT_EQ(second->connections(), 0);
}

TEST(HttpClientRedirects, WithinTheOriginEverythingGoesAlong) {
    TestServer server([](const SeenRequest& r) {
        if (r.target == "/old") return TestServer::response("308 Permanent Redirect", "", {"Location: /new"});
        return TestServer::response("200 OK", r.method + " " + r.body);
    });
    auto r = Client().send_blocking({"POST", server.url("/old"), {{"X-Tavrin-Device-Id", "device-1"}}, "payload"});
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->body, "POST payload");
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].target, "/new");
    const std::pair<std::string, std::string> device{"X-Tavrin-Device-Id", "device-1"};
    EXPECT_NE(std::find(seen[1].headers.begin(), seen[1].headers.end(), device), seen[1].headers.end());
}

TEST(HttpClientRedirects, EndlessRedirectsStopAfterTen) {
    TestServer server([](const SeenRequest&) { return TestServer::response("302 Found", "", {"Location: /again"}); });
    auto r = Client().send_blocking({"GET", server.url("/start"), {}, ""});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "error sending request for url (" + server.url("/start") + "): too many redirects (10)");
    EXPECT_EQ(server.requests().size(), 11u);
}

}  // namespace
}  // namespace tavrin::http
