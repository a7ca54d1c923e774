/*
 * Runs the HTTP client against a small local server that records each request and answers from a
 * handler given by the test. Most tests send one blocking request, then compare the response or
 * the exact error text, and where it matters what the server saw. Two use the coroutine path, one
 * of them aborting a transfer under way. Error texts are checked in full because they must name
 * the URL without its query, fragment or credentials. The last test covers how client options are
 * validated and what replaces a client that could not be built.
 */
#include "lib/http/client.h"

#include <gtest/gtest.h>

#include <chrono>

#include "lib/async/block_on.h"
#include "lib/async/task_handle.h"
#include "test_server.h"

namespace tavrin::http {
namespace {

using namespace std::chrono_literals;
using testing::TestServer;

// A missing reason is filled in from the standard phrases, so "503 " reads as Service Unavailable.
// 599 has no such phrase; its reason stays empty and status_line() gives "599" without a trailing
// space.
TEST(HttpClient, ReadsStatusReasonHeadersAndBody) {
    struct Case {
        const char* name;
        std::string status_line;  // as the server writes it
        int status;
        std::string reason;
        std::string shown;
    } cases[] = {
        {"not found", "404 Not Found", 404, "Not Found", "404 Not Found"},
        {"custom reason", "299 Quite Fine Thanks", 299, "Quite Fine Thanks", "299 Quite Fine Thanks"},
        {"missing reason uses standard phrase", "503 ", 503, "Service Unavailable", "503 Service Unavailable"},
        {"unknown code without reason", "599 ", 599, "", "599"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server([&](const testing::SeenRequest&) {
            return TestServer::response(c.status_line, "the body", {"X-Thing: one", "X-Thing: two"});
        });
        auto r = Client().send_blocking({"GET", server.url("/a"), {}, ""});
        ASSERT_TRUE(r.ok()) << r.error().text();
        EXPECT_EQ(r->status, c.status);
        EXPECT_EQ(r->reason, c.reason);
        EXPECT_EQ(r->status_line(), c.shown);
        EXPECT_EQ(r->body, "the body");
        // The server sends X-Thing twice: the lookup ignores case and gives the first value.
        EXPECT_EQ(r->header("x-thing"), std::optional<std::string>("one"));
    }
}

TEST(HttpClient, SendsHeadersInOrderAndBodyUnchanged) {
    TestServer server([](const testing::SeenRequest&) { return TestServer::response("200 OK", ""); });
    Request req{"POST", server.url("/api/v1/x?q=1"),
                {{"Authorization", "Bearer abc"}, {"X-Client", "desktop/0.2.0"}, {"X-Tavrin-Tenant", "school"},
                 {"Content-Type", "application/json"}, {"X-Empty", ""}},
                R"({"a":1})"};
    auto r = Client().send_blocking(req);
    ASSERT_TRUE(r.ok()) << r.error().text();
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/api/v1/x?q=1");
    EXPECT_EQ(seen[0].body, R"({"a":1})");
    std::vector<std::pair<std::string, std::string>> ours;
    for (const auto& h : seen[0].headers) {
        // Leaves out what the client adds by itself, such as Host, so the comparison covers just
        // the caller's headers, their order and the one with an empty value.
        if (h.first.starts_with("X-") || h.first == "Authorization" || h.first == "Content-Type") ours.push_back(h);
    }
    EXPECT_EQ(ours, (std::vector<std::pair<std::string, std::string>>{
                        {"Authorization", "Bearer abc"}, {"X-Client", "desktop/0.2.0"},
                        {"X-Tavrin-Tenant", "school"}, {"Content-Type", "application/json"}, {"X-Empty", ""}}));
}

// Some HTTP libraries label a POST body as form data, or ask with Expect before sending it. A
// request made without headers must get neither.
TEST(HttpClient, NoImplicitFormContentType) {
    TestServer server([](const testing::SeenRequest&) { return TestServer::response("204 No Content", ""); });
    auto r = Client().send_blocking({"POST", server.url("/p"), {}, "raw"});
    ASSERT_TRUE(r.ok()) << r.error().text();
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    for (const auto& h : seen[0].headers) {
        EXPECT_NE(h.first, "Content-Type");
        EXPECT_NE(h.first, "Expect");
    }
}

TEST(HttpClient, RefusesBadHeadersBeforeConnecting) {
    // The errors name the header but not its value, which may be a token. The NUL row passes its
    // length of 3 because a plain literal would end at the NUL and become the valid value "a".
    struct Case {
        const char* name;
        std::string header;
        std::string value;
        std::string error;
    } cases[] = {
        {"CR LF in value", "Authorization", "Bearer tok\r\nX-Evil: 1",
         "error building request: invalid value for header `Authorization`: control characters are not allowed"},
        {"LF in value", "X-Tavrin-Tenant", "a\nb",
         "error building request: invalid value for header `X-Tavrin-Tenant`: control characters are not allowed"},
        {"NUL in value", "X-A", std::string("a\0b", 3),
         "error building request: invalid value for header `X-A`: control characters are not allowed"},
        {"DEL in value", "X-A", "a\x7f",
         "error building request: invalid value for header `X-A`: control characters are not allowed"},
        {"space in name", "Bad Name", "v", "error building request: invalid header name `Bad Name`"},
        {"colon in name", "Bad:Name", "v", "error building request: invalid header name `Bad:Name`"},
        {"empty name", "", "v", "error building request: invalid header name ``"},
    };
    TestServer server([](const testing::SeenRequest&) { return TestServer::response("200 OK", ""); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // X-Ok goes along in every row to show that a tab is allowed in a value: were it refused,
        // the error would name X-Ok instead of the header under test.
        auto r = Client().send_blocking({"GET", server.url("/x"), {{"X-Ok", "fine\tTAB"}, {c.header, c.value}}, ""});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), c.error);
    }
    // Checked after all rows: the headers are examined before a connection is opened, so no part
    // of a bad request can reach the server.
    EXPECT_EQ(server.connections(), 0);
}

TEST(HttpClient, TimeoutErrorNamesUrlWithoutQuery) {
    // A handler that returns nullopt leaves the request unanswered, so the connection succeeds and
    // it is the total timeout that ends the wait.
    TestServer server([](const testing::SeenRequest&) { return std::nullopt; });
    auto client = Client::build({.total_timeout = 200ms, .connect_timeout = 200ms});
    ASSERT_TRUE(client.ok());
    auto r = client->send_blocking({"GET", server.url("/api/v1/me?token=SECRET#frag"), {{"X-Key", "hidden-value"}}, ""});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(),
              "error sending request for url (" + server.url("/api/v1/me") + "): operation timed out");
}

TEST(HttpClient, ConnectionRefusedErrorNamesUrlWithoutQuery) {
    unsigned short port;
    {
        // A port that was just free and now has no listener.
        boost::asio::io_context io;
        // Port 0 lets the system choose a free port. The acceptor closes at the end of the block,
        // after its number was read, so the connection below is refused at once.
        boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
        port = a.local_endpoint().port();
    }
    // The credentials are in the URL to show that the error drops user:pw@ as well as the query.
    std::string base = "http://user:pw@127.0.0.1:" + std::to_string(port);
    auto r = Client().send_blocking({"GET", base + "/x?code=AUTHCODE", {}, ""});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "error sending request for url (http://127.0.0.1:" + std::to_string(port) +
                                    "/x): connection failed: Connection refused");
}

TEST(HttpClient, ErrorShowsALongPathCut) {
    unsigned short port;
    {
        boost::asio::io_context io;
        boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
        port = a.local_endpoint().port();
    }
    // A lesson id of 256 KiB in the path, as a platform could send one.
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    auto r = Client().send_blocking({"POST", base + "/lessons/" + std::string(256 * 1024, 'L') + "/desktop/logs", {}, ""});
    ASSERT_FALSE(r.ok());
    // The URL is cut after 256 bytes and an ellipsis is added. "/lessons/" takes 9 bytes; with a
    // five-digit port base has 22, which leaves 225 of the L's.
    const std::string shown = base + "/lessons/" + std::string(256 - base.size() - 9, 'L') + "\xE2\x80\xA6";
    EXPECT_EQ(r.error().text(), "error sending request for url (" + shown + "): connection failed: Connection refused");
}

TEST(HttpClient, AsyncSendReturnsResponse) {
    TestServer server([](const testing::SeenRequest& req) { return TestServer::response("200 OK", req.target); });
    auto r = async::block_on(Client().send({"GET", server.url("/echo"), {}, ""}));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->body, "/echo");
}

TEST(HttpClient, AbortingTheAwaitingTaskStopsTheTransfer) {
    TestServer server([](const testing::SeenRequest&) { return std::nullopt; });
    std::mutex m;
    std::optional<std::string> outcome;
    // The task uses m, outcome and the server by reference, and reads those captures through this
    // closure. All of them, body included, must therefore stay in scope until handle.wait() has
    // returned.
    auto body = [&]() -> async::Task<void> {
        // Built before the co_await: GCC 12 destroys call arguments twice when an aborted co_await throws.
        auto op = Client().send({"GET", server.url("/hang"), {}, ""});
        auto r = co_await std::move(op);
        std::lock_guard lock(m);
        outcome = r.ok() ? "ok" : r.error().text();
    };
    auto handle = async::spawn_abortable(body());
    while (server.requests().empty()) std::this_thread::sleep_for(1ms);
    // The loop above waits until the server has the request, so the abort meets a transfer under
    // way and not one still to be started.
    handle.abort();
    handle.wait();
    // The task unwinds at the cancelled wait or sees the cancelled transfer.
    std::lock_guard lock(m);
    // An empty outcome is valid too: the task was unwound at its co_await and never reached the
    // assignment. If it did get there, only the cancellation error is accepted, never a response.
    if (outcome) {
        EXPECT_EQ(*outcome, "error sending request for url (" + server.url("/hang") + "): request cancelled");
    }
}

TEST(HttpClient, BuildRejectsUnusableTimeouts) {
    auto bad = Client::build({.total_timeout = 0ms});
    ASSERT_FALSE(bad.ok());
    // A zero timeout makes build fail, and the replacement is a client with no timeouts at all
    // rather than the standard 20 s and 10 s. A caller that needs limits cannot count on them
    // after a failed build.
    Client fallback = client_or_default(std::move(bad));
    EXPECT_FALSE(fallback.options().total_timeout);
    EXPECT_FALSE(fallback.options().connect_timeout);

    Client standard = http_client_with_timeouts();
    EXPECT_EQ(standard.options().total_timeout, std::optional<std::chrono::milliseconds>(20s));
    EXPECT_EQ(standard.options().connect_timeout, std::optional<std::chrono::milliseconds>(10s));
}

}  // namespace
}  // namespace tavrin::http
