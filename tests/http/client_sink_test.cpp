// A success answer's body streamed to a sink instead of held in the response.
#include <gtest/gtest.h>

#include <memory>

#include "lib/async/block_on.h"
#include "lib/http/client.h"
#include "test_server.h"

namespace tavrin::http {
namespace {

using testing::TestServer;

// The running numbers "0,1,2,..." make a lost, repeated or swapped piece visible, which a single
// repeated character would hide. At 300000 bytes or a little more, the text is also well above the
// 64 KiB kept from other answers.
const std::string kBig = [] {
    std::string s;
    for (int i = 0; s.size() < 300000; ++i) s += std::to_string(i) + ",";
    return s;
}();

// What a sink received, owned by the sink as the client asks.
struct Received {
    std::string bytes;
    int pieces = 0;
};

// The sink holds its own shared_ptr, so the record stays valid whether the test or the client lets
// go last. A default Status means success and asks for the next piece.
BodySink sink_into(const std::shared_ptr<Received>& into) {
    return [into](std::string_view piece) {
        into->bytes.append(piece);
        ++into->pieces;
        return Status{};
    };
}

TEST(HttpClientSink, SuccessBodyGoesToTheSinkAfterRedirects) {
    TestServer server([](const testing::SeenRequest& r) {
        // The redirect has a body of its own, "see /big". If it reached the sink, the bytes would
        // no longer equal kBig.
        if (r.target == "/moved") {
            return TestServer::response("302 Found", "see /big", {"Location: /big"});
        }
        return TestServer::response("200 OK", kBig);
    });
    auto received = std::make_shared<Received>();
    auto r = async::block_on(Client().send_to({"GET", server.url("/moved"), {}, ""}, sink_into(received)));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "");
    // EXPECT_TRUE on the comparison keeps a failure from printing two texts of 300 KB; the size is
    // shown instead.
    EXPECT_TRUE(received->bytes == kBig) << received->bytes.size() << " bytes";
    EXPECT_GT(received->pieces, 1) << "not streamed";
}

TEST(HttpClientSink, CapAndSinkErrorsEndTheTransfer) {
    TestServer server([](const testing::SeenRequest&) { return TestServer::response("200 OK", kBig); });
    const std::string url = server.url("/big");
    struct Case {
        const char* name;
        std::size_t cap;
        bool sink_fails;
        const char* error;
    } cases[] = {
        {"over the cap", kBig.size() - 1, false, "response body too large"},
        {"sink fails", kBig.size(), true, "disk full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = Client::build({.max_body_bytes = c.cap});
        ASSERT_TRUE(client.ok());
        auto received = std::make_shared<Received>();
        BodySink sink = sink_into(received);
        if (c.sink_fails) {
            sink = [received](std::string_view piece) -> Status {
                received->bytes.append(piece);
                return Error("disk full");
            };
        }
        auto r = async::block_on(client->send_to({"GET", url, {}, ""}, sink));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), "error sending request for url (" + url + "): " + c.error);
        // Both failures must stop the body early: the sink never gets the whole text, even when
        // the body is a single byte over the cap.
        EXPECT_LT(received->bytes.size(), kBig.size());
    }
}

// An answer that is not a success is still no error of the transfer. Its first 65536 bytes go into
// the response, where a caller can read the reason, and the sink is never called.
TEST(HttpClientSink, OtherAnswersKeepTheStartOfTheirBody) {
    TestServer server([](const testing::SeenRequest&) { return TestServer::response("404 Not Found", kBig); });
    auto received = std::make_shared<Received>();
    auto r = async::block_on(Client().send_to({"GET", server.url("/missing"), {}, ""}, sink_into(received)));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->status_line(), "404 Not Found");
    EXPECT_EQ(r->body, kBig.substr(0, 64 * 1024));
    EXPECT_EQ(received->pieces, 0);
}

}  // namespace
}  // namespace tavrin::http
