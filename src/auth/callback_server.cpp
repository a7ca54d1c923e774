#include "auth/callback_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cctype>
#include <vector>

#include "lib/http/form.h"
#include "lib/core/text.h"

namespace tavrin::auth {
namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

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

std::string response(int status, std::string_view type, std::string_view body) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_of(status)) + "\r\n";
    out += "Content-Type: " + std::string(type) + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += body;
    return out;
}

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
    page += message;
    page += "</p></div></body></html>";
    return response(status, "text/html; charset=utf-8", page);
}

std::optional<TargetParts> parse_request_target(std::string_view target) {
    // The target continues "http://127.0.0.1": anything before the first
    // "/", "?" or "#" still belongs to the authority.
    std::size_t cut = target.find_first_of("/?#\\");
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
    if (path.empty()) path = "/";
    std::size_t pos = 1;
    while (pos <= path.size()) {
        std::size_t next = path.find('/', pos);
        std::string_view seg = std::string_view(path).substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        const bool last = next == std::string::npos;
        if (is_dot_dot(seg)) {
            if (!segments.empty()) segments.pop_back();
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
    if (!code || !state) return reply(400, "Missing code/state");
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

struct CallbackListener::Impl {
    explicit Impl(tcp::acceptor a) : acceptor(std::move(a)) {}
    tcp::acceptor acceptor;
};

CallbackListener::CallbackListener(std::unique_ptr<Impl> impl, unsigned short port)
    : impl_(std::move(impl)), port_(port) {}
CallbackListener::~CallbackListener() = default;

Result<std::unique_ptr<CallbackListener>> CallbackListener::bind() {
    boost::system::error_code ec;
    tcp::acceptor acceptor(async::Runtime::get().executor());
    const tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), 0);
    acceptor.open(ep.protocol(), ec);
    if (!ec) acceptor.bind(ep, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Error("failed to bind loopback listener", Error(ec.message()));
    const unsigned short port = acceptor.local_endpoint(ec).port();
    if (ec) return Error("failed to bind loopback listener", Error(ec.message()));
    return std::unique_ptr<CallbackListener>(
        new CallbackListener(std::make_unique<Impl>(std::move(acceptor)), port));
}

namespace {

// True once the data holds the request line and an empty line after it
// (an empty request line ends the head by itself).
bool head_complete(std::string_view data) {
    std::size_t p = 0;
    for (;;) {
        auto nl = data.find('\n', p);
        if (nl == std::string_view::npos) return false;
        std::string_view l = data.substr(p, nl + 1 - p);
        if (l == "\r\n" || l == "\n") return true;
        p = nl + 1;
    }
}

enum class HeadStatus { Complete, Closed, TimedOut, Deadline, TooLong, Failed };

struct Head {
    HeadStatus status;
    std::string request_line;  // without its line end
};

// Reads the request line and the headers up to the blank line (the headers
// are discarded), within the per-connection timeout and the cap.
async::Task<Head> read_head(tcp::socket& socket, const CallbackOptions& opt,
                            std::chrono::steady_clock::time_point deadline) {
    const auto conn_deadline = std::min(deadline, std::chrono::steady_clock::now() + opt.connection_read_timeout);
    asio::steady_timer timer(socket.get_executor());
    timer.expires_at(conn_deadline);
    std::string data;
    while (!head_complete(data)) {
        if (data.size() >= opt.head_limit) co_return Head{HeadStatus::TooLong, {}};
        char buf[2048];
        const std::size_t room = std::min(sizeof buf, opt.head_limit - data.size());
        auto outcome = co_await (socket.async_read_some(asio::buffer(buf, room), kTuple) || timer.async_wait(kTuple));
        if (outcome.index() == 1) {
            co_return Head{std::chrono::steady_clock::now() >= deadline ? HeadStatus::Deadline : HeadStatus::TimedOut, {}};
        }
        auto [ec, n] = std::get<0>(outcome);
        if (ec == asio::error::eof) break;  // the head ends with the stream
        if (ec) co_return Head{HeadStatus::Failed, {}};
        data.append(buf, n);
    }
    // A stream that ended inside (or before) the line gives what was sent.
    std::string l = data.substr(0, data.find('\n') == std::string::npos ? data.size() : data.find('\n') + 1);
    if (!is_valid_utf8(l)) co_return Head{HeadStatus::Failed, {}};
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    co_return Head{HeadStatus::Complete, std::move(l)};
}

async::Task<void> write_and_close(tcp::socket& socket, std::string bytes) {
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(bytes), kTuple);
    (void)ec;
    (void)n;
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
}

}  // namespace

async::Task<Result<std::string>> CallbackListener::wait_for_code(std::string expected_state, CallbackOptions options) {
    auto& acceptor = impl_->acceptor;
    const auto deadline = std::chrono::steady_clock::now() + options.deadline;
    asio::steady_timer timer(acceptor.get_executor());
    timer.expires_at(deadline);
    struct CloseOnExit {
        tcp::acceptor& a;
        ~CloseOnExit() {
            boost::system::error_code ignored;
            a.close(ignored);
        }
    } close_on_exit{acceptor};

    for (;;) {
        auto accepted = co_await (acceptor.async_accept(kTuple) || timer.async_wait(kTuple));
        if (accepted.index() == 1) co_return Error("timeout waiting for OAuth callback");
        auto [ec, socket] = std::move(std::get<0>(accepted));
        if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
        if (ec) co_return Error("failed to accept loopback connection", Error(ec.message()));

        auto read = read_head(socket, options, deadline);
        Head head = co_await std::move(read);
        switch (head.status) {
            case HeadStatus::Deadline: co_return Error("timeout waiting for OAuth callback");
            case HeadStatus::TimedOut: continue;  // a silent peer only loses its own connection
            case HeadStatus::TooLong: {
                auto op = write_and_close(socket, text_response(400, "Bad Request"));
                co_await std::move(op);
                continue;
            }
            case HeadStatus::Failed: co_return Error("failed to read HTTP request line");
            case HeadStatus::Closed:
            case HeadStatus::Complete: break;
        }
        CallbackVerdict v = judge_callback_request(head.request_line, expected_state);
        auto write = write_and_close(socket, v.html ? html_response(v.status, v.body) : text_response(v.status, v.body));
        co_await std::move(write);
        if (v.kind == CallbackVerdict::Kind::Fail) co_return Error(v.error);
        if (v.kind == CallbackVerdict::Kind::Code) co_return std::move(v.code);
    }
}

}  // namespace tavrin::auth
