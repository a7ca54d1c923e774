#include "auth/callback_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cctype>
#include <list>
#include <vector>

#include "lib/async/channel.h"
#include "lib/http/form.h"
#include "lib/core/text.h"

namespace tavrin::auth {
namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

// Makes an awaited operation return its error code as the first tuple element instead of throwing,
// so a reset or a cancelled timer is handled as an ordinary branch.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

std::string_view reason_of(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        default: return "Error";
    }
}

// Content-Length counts bytes, not characters, which matters for the Polish texts in UTF-8.
// "Connection: close" matches write_and_close(), which ends the connection after one reply.
std::string response(int status, std::string_view type, std::string_view body) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_of(status)) + "\r\n";
    out += "Content-Type: " + std::string(type) + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += body;
    return out;
}

// The kind stays Reply, meaning "answer and keep waiting"; a verdict that ends the wait has its
// kind set by the caller afterwards.
CallbackVerdict reply(int status, std::string body, bool html = false) {
    CallbackVerdict v;
    v.status = status;
    v.body = std::move(body);
    v.html = html;
    return v;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// "%2e" is the percent-encoded dot, which URL parsers also treat as a dot segment. Other escapes
// are left undecoded, so a path spelled with them does not match kCallbackPath.
bool is_dot(std::string_view seg) { return seg == "." || iequals(seg, "%2e"); }
bool is_dot_dot(std::string_view seg) {
    return seg == ".." || iequals(seg, ".%2e") || iequals(seg, "%2e.") || iequals(seg, "%2e%2e");
}

bool valid_host_tail(std::string_view host) {
    auto colon = host.find(':');
    std::string_view name = host.substr(0, colon);
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || std::string_view("<>^|\\[]@%").find(c) != std::string_view::npos) return false;
    }
    if (colon == std::string_view::npos) return true;
    std::string_view port = host.substr(colon + 1);
    // The length and digit checks come before std::stoul, which would throw on other text. Five
    // digits can still be too many: 65535 passes, 65536 does not.
    if (port.size() > 5) return false;
    for (char c : port)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return port.empty() || std::stoul(std::string(port)) <= 65535;
}

}  // namespace

std::string text_response(int status, std::string_view body) {
    return response(status, "text/plain; charset=utf-8", body);
}

std::string html_response(int status, std::string_view message) {
    std::string page =
        "<!doctype html>\n"
        "<html lang=\"pl\"><head><meta charset=\"utf-8\"><title>Tavrin Desktop</title><style>"
        "html,body{height:100%;margin:0}"
        "body{display:flex;align-items:center;justify-content:center;background:#18181b;color:#fafafa;"
        "font-family:system-ui,-apple-system,\"Segoe UI\",Roboto,\"Helvetica Neue\",Arial,sans-serif}"
        ".card{background:#27272a;padding:32px 40px;border-radius:12px;max-width:480px;text-align:center}"
        "h1{font-size:20px;margin:0 0 12px}"
        "p{margin:0;color:#a1a1aa}"
        "</style></head><body><div class=\"card\"><h1>Tavrin Desktop</h1><p>";
    // The message is inserted verbatim as HTML; the verdicts marked html carry fixed texts.
    page += message;
    page += "</p></div></body></html>";
    return response(status, "text/html; charset=utf-8", page);
}

std::optional<TargetParts> parse_request_target(std::string_view target) {
    // The target continues "http://127.0.0.1": anything before the first
    // "/", "?" or "#" still belongs to the authority.
    std::size_t cut = target.find_first_of("/?#\\");
    // With no delimiter cut is npos, and substr then takes the whole target as host tail, leaving
    // the rest empty.
    std::string_view host_tail = target.substr(0, cut);
    if (!valid_host_tail(host_tail)) return std::nullopt;
    std::string_view rest = cut == std::string_view::npos ? std::string_view() : target.substr(cut);

    std::string_view path_part = rest.substr(0, rest.find_first_of("?#"));
    std::string query;
    if (auto q = rest.find('?'); q != std::string_view::npos) {
        std::string_view tail = rest.substr(q + 1);
        query = std::string(tail.substr(0, tail.find('#')));
    }
    // Segments with "." and ".." resolved; "\" counts as "/" in http URLs.
    std::vector<std::string> segments;
    std::string path(path_part);
    for (char& c : path)
        if (c == '\\') c = '/';
    // The path is now either "/" or starts with a slash, so the walk can begin at index 1, after
    // it.
    if (path.empty()) path = "/";
    std::size_t pos = 1;
    // The bound includes path.size() so that an empty last segment is seen too: "/a/" gives "a"
    // and "", which keeps the trailing slash. "/a/../b" pushes "a", pops it and ends as "/b".
    while (pos <= path.size()) {
        std::size_t next = path.find('/', pos);
        std::string_view seg = std::string_view(path).substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        const bool last = next == std::string::npos;
        if (is_dot_dot(seg)) {
            if (!segments.empty()) segments.pop_back();
            // A dot segment at the end names a folder, so an empty segment is left for the slash:
            // "/a/b/.." becomes "/a/".
            if (last) segments.emplace_back();
        } else if (is_dot(seg)) {
            if (last) segments.emplace_back();
        } else {
            segments.emplace_back(seg);
        }
        if (last) break;
        pos = next + 1;
    }
    TargetParts out;
    for (const auto& s : segments) out.path += "/" + s;
    if (out.path.empty()) out.path = "/";
    out.query = std::move(query);
    return out;
}

// Splits the line at whitespace and needs at least a method and a target; the HTTP version is not
// examined. The checks run from method to target, path and parameters, and the first that fails
// decides the reply.
CallbackVerdict judge_callback_request(std::string_view request_line, std::string_view expected_state) {
    std::vector<std::string_view> parts;
    for (std::size_t i = 0; i < request_line.size();) {
        while (i < request_line.size() && std::isspace(static_cast<unsigned char>(request_line[i]))) ++i;
        std::size_t start = i;
        while (i < request_line.size() && !std::isspace(static_cast<unsigned char>(request_line[i]))) ++i;
        if (i > start) parts.push_back(request_line.substr(start, i - start));
    }
    if (parts.size() < 2 || !iequals(parts[0], "GET")) return reply(405, "Method Not Allowed");
    auto target = parse_request_target(parts[1]);
    if (!target) return reply(400, "Bad Request");
    // Compared after dot segments are resolved. Other requests a browser may make, such as one for
    // an icon, get a 404 and leave the wait running.
    if (target->path != kCallbackPath) return reply(404, "Not Found");

    std::optional<std::string> code, state, error;
    for (auto& [name, value] : http::form_decode(target->query)) {
        if (name == "code") code = value;        // the last occurrence wins
        else if (name == "state") state = value;
        else if (name == "error") error = value;
    }
    if (error) {
        CallbackVerdict v = reply(400, "Logowanie nie powiodło się.", true);
        v.kind = CallbackVerdict::Kind::Fail;
        v.error = "OAuth provider returned error: " + *error;
        return v;
    }
    // The kind is still Reply here, so a callback lacking either parameter is answered without
    // ending the sign-in.
    if (!code || !state) return reply(400, "Missing code/state");
    // A state other than the one this sign-in expects ends the wait with an error. The browser
    // sees only "Bad state"; the longer text goes to the caller of wait_for_code().
    if (*state != expected_state) {
        CallbackVerdict v = reply(400, "Bad state");
        v.kind = CallbackVerdict::Kind::Fail;
        v.error = "OAuth state mismatch (CSRF guard)";
        return v;
    }
    CallbackVerdict v = reply(200, "Zalogowano. Możesz zamknąć tę kartę i wrócić do Tavrin Desktop.", true);
    v.kind = CallbackVerdict::Kind::Code;
    v.code = std::move(*code);
    return v;
}

// Keeps the asio types out of the header. The acceptor stays here, already listening, until
// wait_for_code() moves it out.
struct CallbackListener::Impl {
    explicit Impl(tcp::acceptor a) : acceptor(std::move(a)) {}
    tcp::acceptor acceptor;
};

CallbackListener::CallbackListener(std::unique_ptr<Impl> impl, unsigned short port)
    : impl_(std::move(impl)), port_(port) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
CallbackListener::~CallbackListener() = default;

Result<std::unique_ptr<CallbackListener>> CallbackListener::bind() {
    boost::system::error_code ec;
    tcp::acceptor acceptor(async::Runtime::get().executor());
    // Port 0 asks the system for a free port, which is read back below. The steps share ec, so the
    // first failure skips the later ones and is the one reported.
    const tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), 0);
    acceptor.open(ep.protocol(), ec);
    if (!ec) acceptor.bind(ep, ec);
    // Listening starts here, so a browser that connects before wait_for_code() runs is queued by
    // the system rather than refused.
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Error("failed to bind loopback listener", Error(ec.message()));
    const unsigned short port = acceptor.local_endpoint(ec).port();
    if (ec) return Error("failed to bind loopback listener", Error(ec.message()));
    return std::unique_ptr<CallbackListener>(
        new CallbackListener(std::make_unique<Impl>(std::move(acceptor)), port));
}

namespace {

// Broken: the stream failed (a reset) before a whole request line; NotUtf8:
// the line is not UTF-8.
enum class HeadStatus { Complete, TimedOut, TooLong, Broken, NotUtf8 };

struct Head {
    HeadStatus status;
    std::string request_line;  // without its line end
};

// The request line of `data` (with its line end) once one is there.
std::optional<std::string_view> first_line(std::string_view data) {
    auto nl = data.find('\n');
    if (nl == std::string_view::npos) return std::nullopt;
    return data.substr(0, nl + 1);
}

// True once the head ends: a blank line after the request line (an empty
// request line ends it by itself).
bool head_complete(std::string_view data) {
    // Rescans from the start on each call; the head limit bounds the work. Lines may end in "\r\n"
    // or a bare "\n", so "GET / HTTP/1.1\r\nHost: x\r\n\r\n" is complete at its third line.
    std::size_t p = 0;
    for (;;) {
        auto nl = data.find('\n', p);
        if (nl == std::string_view::npos) return false;
        std::string_view l = data.substr(p, nl + 1 - p);
        if (l == "\r\n" || l == "\n") return true;
        p = nl + 1;
    }
}

Head judged_line(std::string_view line) {
    if (!is_valid_utf8(line)) return Head{HeadStatus::NotUtf8, {}};
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return Head{HeadStatus::Complete, std::string(line)};
}

// One accepted connection and how far its request has come.
struct Connection {
    explicit Connection(tcp::socket s) : socket(std::move(s)) {}
    tcp::socket socket;
    std::size_t received = 0;  // bytes of the head so far
    bool reading = true;       // false once the head is read (or given up)
    bool listed = true;        // false once dropped from the wait's list
    std::list<std::shared_ptr<Connection>>::iterator entry;
};

// Reads the request line and the headers up to the blank line (the headers
// are discarded) within the connection's timeout. Once the request line is
// complete, whatever ends the headers (end of stream, a reset, silence, more
// than the cap) still leaves the line to be judged.
async::Task<Head> read_head(Connection& conn, const CallbackOptions& opt) {
    tcp::socket& socket = conn.socket;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(opt.connection_read_timeout);
    std::string data;
    while (!head_complete(data)) {
        const auto line = first_line(data);
        if (data.size() >= opt.head_limit) {
            if (line) break;
            co_return Head{HeadStatus::TooLong, {}};
        }
        char buf[2048];
        const std::size_t room = std::min(sizeof buf, opt.head_limit - data.size());
        auto outcome = co_await (socket.async_read_some(asio::buffer(buf, room), kTuple) || timer.async_wait(kTuple));
        if (outcome.index() == 1) {
            if (line) break;
            co_return Head{HeadStatus::TimedOut, {}};
        }
        auto [ec, n] = std::get<0>(outcome);
        if (ec == asio::error::eof) break;  // a line cut by the end of the stream is what was sent
        if (ec) {
            if (line) break;
            co_return Head{HeadStatus::Broken, {}};
        }
        data.append(buf, n);
        conn.received = data.size();
    }
    const auto line = first_line(data);
    co_return judged_line(line ? *line : std::string_view(data));
}

// Takes the bytes by value so they live in the coroutine frame until the write is done;
// asio::buffer only points at them. A write error is ignored, since the verdict does not depend on
// the reply arriving.
async::Task<void> write_and_close(tcp::socket& socket, std::string bytes) {
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(bytes), kTuple);
    (void)ec;
    (void)n;
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
}

// Connections served at once. When all are taken, a new one takes the place
// of the oldest that has sent nothing (else the oldest still sending its
// head): silent connections, however many, cannot keep the callback waiting
// in the system's backlog.
constexpr std::size_t kMaxConnections = 32;

// One wait: the acceptor, the live connections and the outcome, shared by
// the coroutines of the wait. Everything runs on one strand.
struct Wait : std::enable_shared_from_this<Wait> {
    Wait(asio::strand<asio::any_io_executor> s, tcp::acceptor a, std::string state, CallbackOptions o)
        : strand(s), acceptor(std::move(a)), expected_state(std::move(state)), options(o), deadline(s), slot_free(s) {}

    asio::strand<asio::any_io_executor> strand;
    tcp::acceptor acceptor;
    std::string expected_state;
    CallbackOptions options;
    asio::steady_timer deadline;
    asio::steady_timer slot_free;  // cancelled whenever a connection ends
    std::list<std::shared_ptr<Connection>> connections;  // oldest first
    async::Channel<Result<std::string>> outcome{1};
    bool ended = false;  // the outcome is decided (its reply may still be on its way)

    // The first caller decides the outcome.
    bool claim() {
        // A plain bool is enough: the coroutines share one strand and nothing suspends between the
        // test and the set.
        if (ended) return false;
        ended = true;
        return true;
    }

    // Call only after winning claim(), so a single result is sent.
    void end(Result<std::string> result) {
        outcome.try_send(std::move(result));
        close_all();
    }

    void close_all() {
        boost::system::error_code ignored;
        acceptor.close(ignored);
        deadline.cancel();
        slot_free.cancel();
        for (auto& c : connections) c->socket.close(ignored);
    }

    void forget(Connection& conn) {
        if (!conn.listed) return;
        conn.listed = false;
        connections.erase(conn.entry);
        slot_free.cancel();
    }

    // The connection to give up for a new one: the oldest silent one, else
    // the oldest still reading its head; none while all are answering.
    std::shared_ptr<Connection> to_drop() const {
        std::shared_ptr<Connection> reading;
        for (const auto& c : connections) {
            if (!c->reading) continue;
            if (c->received == 0) return c;
            if (!reading) reading = c;
        }
        return reading;
    }

    void drop(const std::shared_ptr<Connection>& conn) {
        boost::system::error_code ignored;
        conn->socket.close(ignored);  // its read ends with an error: it loses only itself
        forget(*conn);
    }

    async::Task<void> expire() {
        auto self = shared_from_this();
        deadline.expires_after(options.deadline);
        auto [ec] = co_await deadline.async_wait(kTuple);
        // close_all() cancels the timer, which sets ec, so a wait that has already ended reports
        // no timeout.
        if (!ec && claim()) end(Error("timeout waiting for OAuth callback"));
    }

    async::Task<void> accept_loop() {
        auto self = shared_from_this();
        while (!ended) {
            // Only while every connection is being answered: that ends soon.
            if (connections.size() >= kMaxConnections && !to_drop()) {
                slot_free.expires_at(std::chrono::steady_clock::time_point::max());
                co_await slot_free.async_wait(kTuple);
                continue;
            }
            auto [ec, socket] = co_await acceptor.async_accept(kTuple);
            if (ended) co_return;
            if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
            if (ec) {
                if (claim()) end(Error("failed to accept loopback connection", Error(ec.message())));
                co_return;
            }
            if (connections.size() >= kMaxConnections) {
                if (auto oldest = to_drop()) drop(oldest);
            }
            auto conn = std::make_shared<Connection>(std::move(socket));
            conn->entry = connections.insert(connections.end(), conn);
            asio::co_spawn(strand, serve(conn), asio::detached);
        }
    }

    async::Task<void> serve(std::shared_ptr<Connection> conn) {
        auto self = shared_from_this();
        struct Forget {
            Wait& w;
            Connection& conn;
            ~Forget() { w.forget(conn); }
        } forget{*this, *conn};
        tcp::socket& socket = conn->socket;

        Head head = co_await read_head(*conn, options);
        conn->reading = false;
        if (ended) co_return;
        switch (head.status) {
            // A silent or broken peer (or one given up for a newer one) only
            // loses its own connection.
            case HeadStatus::TimedOut:
            case HeadStatus::Broken: co_return;
            case HeadStatus::TooLong: {
                auto op = write_and_close(socket, text_response(400, "Bad Request"));
                co_await std::move(op);
                co_return;
            }
            case HeadStatus::NotUtf8:
                if (claim()) end(Error("failed to read HTTP request line"));
                co_return;
            case HeadStatus::Complete: break;
        }
        CallbackVerdict v = judge_callback_request(head.request_line, expected_state);
        // Claimed before the reply, so no other connection ends the wait meanwhile.
        const bool ends = v.kind != CallbackVerdict::Kind::Reply;
        if (ends && !claim()) co_return;
        auto write = write_and_close(socket, v.html ? html_response(v.status, v.body) : text_response(v.status, v.body));
        co_await std::move(write);
        if (!ends) co_return;
        end(v.kind == CallbackVerdict::Kind::Code ? Result<std::string>(std::move(v.code)) : Error(v.error));
    }

    // Runs on the strand; the listener and every connection are closed when it ends.
    async::Task<Result<std::string>> run() {
        auto self = shared_from_this();
        struct CloseOnExit {
            Wait& w;
            // Setting ended first makes the coroutines woken by close_all() leave quietly. As a
            // destructor it also covers an exit by exception.
            ~CloseOnExit() {
                w.ended = true;
                w.close_all();
            }
        } close_on_exit{*this};
        asio::co_spawn(strand, expire(), asio::detached);
        asio::co_spawn(strand, accept_loop(), asio::detached);
        auto receive = outcome.receive();
        auto result = co_await std::move(receive);
        if (!result) co_return Error("timeout waiting for OAuth callback");
        co_return std::move(*result);
    }
};

}  // namespace

async::Task<Result<std::string>> CallbackListener::wait_for_code(std::string expected_state, CallbackOptions options) {
    auto strand = asio::make_strand(async::Runtime::get().executor());
    // The acceptor is moved out of impl_, so a listener serves one wait only; port() keeps its
    // value because it is stored apart.
    auto wait = std::make_shared<Wait>(strand, std::move(impl_->acceptor), std::move(expected_state), options);
    // Through an optional: co_spawn needs a default-constructible value.
    auto on_strand = [](std::shared_ptr<Wait> w) -> async::Task<std::optional<Result<std::string>>> {
        // The Wait comes in as a parameter, not a capture, so the coroutine frame owns it until
        // run() is done.
        co_return co_await w->run();
    };
    auto outcome = co_await asio::co_spawn(strand, on_strand(wait), asio::use_awaitable);
    co_return std::move(*outcome);
}

}  // namespace tavrin::auth
