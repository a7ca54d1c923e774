/*
 * Checks the local HTTP listener that receives an OAuth login's callback, first its pure parts,
 * the verdict on a request line and the framing of replies, then the listener over real loopback
 * sockets. In the socket tests the wait for the code runs on a thread of its own, while the test
 * plays the browser and any stray or stalled peers. The outcome is read from a future once the
 * wait has ended. A stray request must leave the wait running; a valid callback, a provider error,
 * a wrong state or the deadline must end it.
 */
#include "auth/callback_server.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/async/block_on.h"

namespace tavrin::auth {
namespace {

using Kind = CallbackVerdict::Kind;

// Reply answers the peer without deciding the login, Fail ends it with an error and Code yields
// the code. The path is normalised before it is compared, so /x/../tavrin-desktop/./callback
// matches, but a trailing slash makes it another path. Parameters are decoded before use: the
// state "S+" becomes "S " and no longer equals "S".
TEST(CallbackRequest, Table) {
    struct Case {
        const char* name;
        std::string line;
        Kind kind;
        int status;
        // Holds the reply body, the error or the code, depending on the kind of verdict.
        std::string body_or_error;
    } cases[] = {
        {"favicon", "GET /favicon.ico HTTP/1.1", Kind::Reply, 404, "Not Found"},
        {"post", "POST /tavrin-desktop/callback?code=c&state=S HTTP/1.1", Kind::Reply, 405, "Method Not Allowed"},
        {"empty line", "", Kind::Reply, 405, "Method Not Allowed"},
        {"one part", "GET", Kind::Reply, 405, "Method Not Allowed"},
        {"lower-case get", "get /tavrin-desktop/callback?code=c&state=S HTTP/1.1", Kind::Code, 200, "c"},
        {"bad authority", "GET :xyz/tavrin-desktop/callback HTTP/1.1", Kind::Reply, 400, "Bad Request"},
        {"dot segments", "GET /x/../tavrin-desktop/./callback?code=c&state=S HTTP/1.1", Kind::Code, 200, "c"},
        {"trailing slash", "GET /tavrin-desktop/callback/?code=c&state=S HTTP/1.1", Kind::Reply, 404, "Not Found"},
        {"code only", "GET /tavrin-desktop/callback?code=c HTTP/1.1", Kind::Reply, 400, "Missing code/state"},
        {"state only", "GET /tavrin-desktop/callback?state=S HTTP/1.1", Kind::Reply, 400, "Missing code/state"},
        {"provider error", "GET /tavrin-desktop/callback?error=access_denied&state=S HTTP/1.1", Kind::Fail, 400,
         "OAuth provider returned error: access_denied"},
        {"state mismatch", "GET /tavrin-desktop/callback?code=c&state=T HTTP/1.1", Kind::Fail, 400,
         "OAuth state mismatch (CSRF guard)"},
        {"last occurrence wins", "GET /tavrin-desktop/callback?code=a&state=T&code=b%2Fc&state=S HTTP/1.1", Kind::Code,
         200, "b/c"},
        {"plus decodes to space", "GET /tavrin-desktop/callback?code=c&state=S+ HTTP/1.1", Kind::Fail, 400,
         "OAuth state mismatch (CSRF guard)"},
        {"fragment ignored", "GET /tavrin-desktop/callback?code=c&state=S#x HTTP/1.1", Kind::Code, 200, "c"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        CallbackVerdict v = judge_callback_request(c.line, "S");
        EXPECT_EQ(v.kind, c.kind);
        EXPECT_EQ(v.status, c.status);
        const std::string& got = c.kind == Kind::Reply ? v.body : c.kind == Kind::Fail ? v.error : v.code;
        EXPECT_EQ(got, c.body_or_error);
    }
}

TEST(CallbackResponse, TextAndHtmlFraming) {
    // The length 9 is that of "Not Found".
    EXPECT_EQ(text_response(404, "Not Found"),
              "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 9\r\n"
              "Connection: close\r\n\r\nNot Found");
    std::string html = html_response(200, "Zalogowano.");
    // A search backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(html.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n", 0), 0u);
    // The 4 skips the blank line's \r\n\r\n; the size of what remains is the byte count that the
    // header must announce.
    auto body = html.substr(html.find("\r\n\r\n") + 4);
    EXPECT_EQ(html.find("Content-Length: " + std::to_string(body.size()) + "\r\n") != std::string::npos, true);
    EXPECT_EQ(body.rfind("<!doctype html>\n<html lang=\"pl\">", 0), 0u);
    EXPECT_NE(body.find("<h1>Tavrin Desktop</h1><p>Zalogowano.</p>"), std::string::npos);
}

// A raw client on its own thread: sends bytes, reads the reply to the end.
std::string exchange(unsigned short port, const std::string& bytes, bool half_close = true) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket s(io);
    s.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
    if (!bytes.empty()) boost::asio::write(s, boost::asio::buffer(bytes));
    // Closing the sending side shows the server an end of stream while the reply can still be
    // read. With no bytes at all this is how a connection that closes without a word is played.
    if (half_close) s.shutdown(boost::asio::ip::tcp::socket::shutdown_send);
    std::string out;
    boost::system::error_code ec;
    // Reads until the server closes. That end arrives as an error code too, so it is taken here
    // and not thrown, and what was read is returned either way.
    boost::asio::read(s, boost::asio::dynamic_buffer(out), ec);
    return out;
}

// The order of the members matters. They are destroyed in reverse, and the future from std::async
// blocks in its destructor until the wait has ended, so the listener outlives the thread that uses
// it.
struct Listening {
    std::unique_ptr<CallbackListener> listener;
    std::future<Result<std::string>> result;
};

Listening listen(CallbackOptions options, std::string state = "S") {
    // Bound before the thread starts, so the port is known as soon as this function returns.
    auto bound = CallbackListener::bind();
    EXPECT_TRUE(bound.ok());
    Listening l{std::move(*bound), {}};
    // The address of the listener itself does not change when the Listening that owns it is moved.
    auto* raw = l.listener.get();
    // Options and state are copied, since the parameters are gone when this function returns. With
    // a deferred launch the wait would not begin until get(), and the clients would find nobody
    // answering.
    l.result = std::async(std::launch::async, [raw, options, state] {
        return async::block_on(raw->wait_for_code(state, options));
    });
    return l;
}

// The callback with `code`, sent from a thread of its own while the test's
// other connections stay as they are, ends the wait within `within`.
void expect_callback_while_others_wait(Listening& l, const std::string& code, std::chrono::seconds within) {
    const std::string request = "GET /tavrin-desktop/callback?code=" + code + "&state=S HTTP/1.1\r\n\r\n";
    // The exchange blocks until its reply is complete, so it needs a thread of its own for the
    // time limit below to be measured.
    auto reply = std::async(std::launch::async, [port = l.listener->port(), request] { return exchange(port, request); });
    // A fatal assertion leaves just this helper, which is why callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(l.result.wait_for(within), std::future_status::ready) << "the callback waited behind other connections";
    auto got = l.result.get();
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(*got, code);
    EXPECT_NE(reply.get().find("200 OK"), std::string::npos);
}

TEST(CallbackListener, IgnoresStrayRequestsUntilTheCallback) {
    // All the requests below meet one and the same wait; each stray one gets its own answer, and
    // the last supplies the code.
    auto l = listen({});
    EXPECT_NE(exchange(l.listener->port(), "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n").find("404 Not Found"),
              std::string::npos);
    // A connection that closes without a byte gets the 405 attempt; the wait goes on.
    EXPECT_NE(exchange(l.listener->port(), "").find("405 Method Not Allowed"), std::string::npos);
    EXPECT_NE(exchange(l.listener->port(), "GET /tavrin-desktop/callback?code=c HTTP/1.1\r\n\r\n").find("Missing code/state"),
              std::string::npos);
    auto ok = exchange(l.listener->port(), "GET /tavrin-desktop/callback?code=abc&state=S HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(ok.find("Zalogowano. Możesz zamknąć tę kartę i wrócić do Tavrin Desktop."), std::string::npos);
    auto code = l.result.get();
    ASSERT_TRUE(code.ok()) << code.error().text();
    EXPECT_EQ(*code, "abc");
}

TEST(CallbackListener, SilentOrOversizedConnectionsDoNotBlockTheCallback) {
    CallbackOptions options;
    options.connection_read_timeout = std::chrono::milliseconds(50);
    auto l = listen(options);
    const auto port = l.listener->port();
    // A silent peer: connected, sends nothing, never closes.
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket silent(io);
    silent.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
    // The sending side stays open here, so the 400 cannot be owed to an end of stream.
    EXPECT_NE(exchange(port, "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", false).find("400 Bad Request"),
              std::string::npos);
    exchange(port, "GET /tavrin-desktop/callback?code=z&state=S HTTP/1.1\r\n\r\n");
    auto code = l.result.get();
    ASSERT_TRUE(code.ok()) << code.error().text();
    EXPECT_EQ(*code, "z");
}

TEST(CallbackListener, SilentConnectionsAreServedSideBySide) {
    // Each silent peer could hold its connection for the whole minute; the
    // callback must not wait behind them.
    CallbackOptions options;
    // Three times the 20 seconds allowed below, so a listener that served its peers in turn would
    // miss the limit on the first silent one.
    options.connection_read_timeout = std::chrono::seconds(60);
    auto l = listen(options);
    const auto port = l.listener->port();
    boost::asio::io_context io;
    std::vector<boost::asio::ip::tcp::socket> silent;
    for (int i = 0; i < 8; ++i) {
        silent.emplace_back(io);
        silent.back().connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
    }
    // One peer has sent half a line and gone quiet.
    boost::asio::write(silent.back(), boost::asio::buffer(std::string("GET /tavrin-desktop/cal")));
    ASSERT_NO_FATAL_FAILURE(expect_callback_while_others_wait(l, "c9", std::chrono::seconds(20)));
    // The wait's end closes the silent connections too.
    for (auto& s : silent) {
        char byte;
        boost::system::error_code ec;
        // Blocks until the listener's side closes. A reply byte would leave the error empty and
        // fail the check just as an open connection would hang it.
        s.read_some(boost::asio::buffer(&byte, 1), ec);
        EXPECT_TRUE(ec) << "a connection outlived the wait";
    }
}

// Sends `bytes`, then breaks the connection off as `how` says; the peer never
// reads a reply.
enum class BreakOff { Reset, Silence, EndOfStream };
void send_and_break_off(unsigned short port, const std::string& bytes, BreakOff how,
                        std::chrono::milliseconds silence) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket s(io);
    s.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
    boost::asio::write(s, boost::asio::buffer(bytes));
    switch (how) {
        case BreakOff::Reset:
            // Linger 0: close sends RST instead of FIN.
            s.set_option(boost::asio::socket_base::linger(true, 0));
            s.close();
            break;
        // The socket stays open for the whole sleep, which has to be longer than the listener's
        // read timeout; otherwise the close on return would end the connection first.
        case BreakOff::Silence: std::this_thread::sleep_for(silence); break;
        case BreakOff::EndOfStream: s.shutdown(boost::asio::ip::tcp::socket::shutdown_send); break;
    }
}

// Once the request line is complete the code is known, so whatever happens to the headers
// afterwards must not lose it.
TEST(CallbackListener, CompleteRequestLineCountsWhenTheHeadersBreakOff) {
    const std::string line = "GET /tavrin-desktop/callback?code=k&state=S HTTP/1.1\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        BreakOff how;
    } cases[] = {
        {"reset inside the headers", line + "Host: 127.0.0.1\r\nUser-Ag", BreakOff::Reset},
        {"reset right after the line", line, BreakOff::Reset},
        {"silence inside the headers", line + "Host: 127.0.0.1\r\n", BreakOff::Silence},
        {"stream ends without a blank line", line + "Host: 127.0.0.1\r\n", BreakOff::EndOfStream},
        {"headers beyond the cap", line + "Cookie: " + std::string(20000, 'c') + "\r\n", BreakOff::Silence},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        CallbackOptions options;
        // Shorter than the one second of silence passed below, so in the silent cases the
        // listener's own timeout strikes while the peer is still connected.
        options.connection_read_timeout = std::chrono::milliseconds(300);
        auto l = listen(options);
        send_and_break_off(l.listener->port(), c.bytes, c.how, std::chrono::seconds(1));
        ASSERT_EQ(l.result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        auto code = l.result.get();
        ASSERT_TRUE(code.ok()) << code.error().text();
        EXPECT_EQ(*code, "k");
    }
}

// Connections that break off before a whole request line (a browser's
// speculative connection, a port scan): each loses only itself.
TEST(CallbackListener, ConnectionsResetBeforeAWholeLineDoNotEndTheWait) {
    auto l = listen({});
    const auto port = l.listener->port();
    // None of these has a line end. The last matters most: the same two bytes that are not UTF-8
    // end the wait when they come in a whole line, as a later test shows, but not when the line
    // breaks off.
    for (const std::string bytes : {"", "G", "GET /tavrin-desktop/cal", "GET /\xff\xfe"}) {
        // The silence is left at zero because a reset does not use it.
        send_and_break_off(port, bytes, BreakOff::Reset, {});
    }
    // Served after the resets were read: the listener still answers.
    EXPECT_NE(exchange(port, "GET /favicon.ico HTTP/1.1\r\n\r\n").find("404 Not Found"), std::string::npos);
    EXPECT_NE(exchange(port, "GET /tavrin-desktop/callback?code=r&state=S HTTP/1.1\r\n\r\n").find("200 OK"),
              std::string::npos);
    auto code = l.result.get();
    ASSERT_TRUE(code.ok()) << code.error().text();
    EXPECT_EQ(*code, "r");
}

// Raises the open-file limit to hold `files` more descriptors; false when the
// hard limit does not allow it.
bool allow_open_files(std::size_t files) {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return false;
    // The 256 are for the process's other descriptors, among them the accepted ends of these
    // connections, since the listener lives in the same process. For 3000 connections the limit
    // wanted is 3256.
    const rlim_t want = files + 256;
    if (lim.rlim_cur >= want) return true;
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < want) return false;
    // Raises the soft limit alone, which a process may do up to its hard limit; it stays raised
    // for the tests that follow.
    lim.rlim_cur = want;
    return ::setrlimit(RLIMIT_NOFILE, &lim) == 0;
}

// Many more silent (or stalled) connections than the listener serves at once,
// all opened before the callback and kept open: the callback still completes,
// long before any of their read timeouts could have freed a place.
TEST(CallbackListener, SilentConnectionsBeyondItsPlacesDoNotDelayTheCallback) {
    struct Case {
        const char* name;
        std::size_t connections;
        std::string sent;  // by each before it goes quiet
    } cases[] = {
        {"200 silent", 200, ""},
        {"3000 silent", 3000, ""},
        {"200 stalled inside the request line", 200, "GET /tavrin-desktop/callback?co"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!allow_open_files(c.connections)) GTEST_SKIP() << "the open-file limit is below " << c.connections;
        CallbackOptions options;
        // Past the wait below, so a failure ends the listener soon after.
        options.deadline = std::chrono::seconds(90);
        // Far beyond the 60 seconds allowed for the callback, so no place can come free by a
        // timeout.
        options.connection_read_timeout = std::chrono::hours(1);
        auto l = listen(options);
        boost::asio::io_context io;
        std::vector<boost::asio::ip::tcp::socket> quiet;
        quiet.reserve(c.connections);
        for (std::size_t i = 0; i < c.connections; ++i) {
            quiet.emplace_back(io);
            quiet.back().connect({boost::asio::ip::make_address_v4("127.0.0.1"), l.listener->port()});
            // The silent cases must not write at all; the third leaves each connection in the
            // middle of its request line.
            if (!c.sent.empty()) boost::asio::write(quiet.back(), boost::asio::buffer(c.sent));
        }
        ASSERT_NO_FATAL_FAILURE(expect_callback_while_others_wait(l, "q", std::chrono::seconds(60)));
    }
}

// Whether the peer has closed `s` within `wait`.
bool closed_by_peer(boost::asio::ip::tcp::socket& s, std::chrono::milliseconds wait) {
    // A closed or reset connection counts as readable, so poll wakes for it; a wait of zero just
    // looks at the present state.
    pollfd p{s.native_handle(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) return false;
    char byte;
    // Zero means end of stream and a negative result a reset, while a waiting byte means the peer
    // is still there. Peeking leaves that byte in place, so the same socket can be asked again.
    return ::recv(s.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

// With every place taken, a new connection takes the place of the oldest
// that has sent nothing; one that has sent part of its request stays.
TEST(CallbackListener, ANewConnectionReplacesTheOldestSilentOne) {
    CallbackOptions options;
    options.deadline = std::chrono::seconds(60);
    options.connection_read_timeout = std::chrono::hours(1);
    auto l = listen(options);
    boost::asio::io_context io;
    auto connect = [&] {
        boost::asio::ip::tcp::socket s(io);
        s.connect({boost::asio::ip::make_address_v4("127.0.0.1"), l.listener->port()});
        return s;
    };
    std::vector<boost::asio::ip::tcp::socket> held;
    held.push_back(connect());
    // The oldest connection of all, and so the first to go if age alone decided; these few bytes
    // are what must protect it.
    boost::asio::write(held[0], boost::asio::buffer(std::string("GET /tav")));
    // More than the places it serves at once.
    while (held.size() < 100) held.push_back(connect());
    // Index 1 is the oldest silent connection, the first to be given up. The long wait allows for
    // the listener's thread still working through the queue.
    ASSERT_TRUE(closed_by_peer(held[1], std::chrono::seconds(20))) << "no silent connection was given up";
    // Newest first: once one is seen closed, every older silent one was
    // closed before it.
    bool older_closed = false;
    // Runs from 99 down to 1 and leaves out index 0, which has sent bytes. If connection 60 is
    // seen closed, 59 to 1 must be closed too. Going from the oldest up could fail wrongly, as the
    // listener may close more of them during the walk.
    for (std::size_t i = held.size() - 1; i >= 1; --i) {
        const bool closed = closed_by_peer(held[i], std::chrono::milliseconds(0));
        EXPECT_TRUE(closed || !older_closed) << "connection " << i << " outlived a newer one";
        older_closed = older_closed || closed;
    }
    // The newest connection has no later one to make room for, so it must still be open.
    EXPECT_FALSE(closed_by_peer(held.back(), std::chrono::milliseconds(0)));
    EXPECT_FALSE(closed_by_peer(held[0], std::chrono::milliseconds(0))) << "the one that had sent bytes went first";
    // The callback needs a place of its own among the held connections, and it ends the wait long
    // before the deadline.
    exchange(l.listener->port(), "GET /tavrin-desktop/callback?code=n&state=S HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(l.result.get().ok());
}

TEST(CallbackListener, EndsOnStateMismatchAndClosesTheListener) {
    auto l = listen({});
    const auto port = l.listener->port();
    // The browser is told in other words than the caller, whose error is checked below.
    EXPECT_NE(exchange(port, "GET /tavrin-desktop/callback?code=c&state=X HTTP/1.1\r\n\r\n").find("Bad state"),
              std::string::npos);
    auto r = l.result.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "OAuth state mismatch (CSRF guard)");
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket s(io);
    boost::system::error_code ec;
    // Tried after the result has arrived, while the listener object still exists, so it is the end
    // of the wait that must have closed the port.
    s.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port}, ec);
    EXPECT_TRUE(ec) << "a further callback must find no listener";
}

// Unlike a stray request, these end the login. The provider's error counts even without a state
// parameter, and a complete line that is not UTF-8 is a read failure.
TEST(CallbackListener, FailuresThatEndTheWait) {
    struct Case { const char* name; std::string bytes; std::string error; } cases[] = {
        {"provider error", "GET /tavrin-desktop/callback?error=access_denied HTTP/1.1\r\n\r\n",
         "OAuth provider returned error: access_denied"},
        {"not utf-8", "GET /\xff\xfe HTTP/1.1\r\n\r\n", "failed to read HTTP request line"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto l = listen({});
        exchange(l.listener->port(), c.bytes);
        auto r = l.result.get();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), c.error);
    }
}

TEST(CallbackListener, DeadlineEndsTheWait) {
    CallbackOptions options;
    // Nobody connects, so this limit alone can end the wait; the read timeout applies to single
    // connections.
    options.deadline = std::chrono::milliseconds(30);
    auto l = listen(options);
    auto r = l.result.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "timeout waiting for OAuth callback");
}

}  // namespace
}  // namespace tavrin::auth
