#include "push/socket.h"

#include <charconv>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "lib/log/panic.h"

namespace tavrin::push {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;
using tcp = asio::ip::tcp;

// `host` holds an IPv6 literal without its brackets, and `port` is text that has not been checked
// to be a number.
struct ParsedUrl {
    bool tls = false;
    std::string host;
    std::string port;
    std::string target;  // path and query
};

// After the scheme, "name:8443?x=1" gives host "name", port "8443" and target "/?x=1"; a bare
// "name" gives target "/" and port 443 for wss or 80 for ws.
Result<ParsedUrl> parse_ws_url(std::string_view url) {
    ParsedUrl out;
    if (url.starts_with("wss://")) {
        out.tls = true;
        url.remove_prefix(6);
    } else if (url.starts_with("ws://")) {
        url.remove_prefix(5);
    } else {
        return Error("unsupported URL scheme (ws or wss expected)");
    }
    auto slash = url.find_first_of("/?");
    std::string_view authority = url.substr(0, slash);
    std::string target = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
    if (target.front() == '?') target.insert(0, "/");
    out.target = std::move(target);
    // The colons inside the brackets belong to the address, so the port is looked for after the
    // closing bracket. In the other branch the last colon splits host and port.
    if (authority.starts_with("[")) {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return Error("invalid host in URL");
        out.host = std::string(authority.substr(1, close - 1));
        authority.remove_prefix(close + 1);
        if (authority.starts_with(":")) out.port = std::string(authority.substr(1));
    } else {
        auto colon = authority.rfind(':');
        out.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) out.port = std::string(authority.substr(colon + 1));
    }
    if (out.host.empty()) return Error("URL without host");
    if (out.port.empty()) out.port = out.tls ? "443" : "80";
    return out;
}

// The connection ended without a WebSocket close: a plain TCP end, or a TLS stream cut off without
// its closing notice. The read loop reports these as `End`, apart from real errors.
bool is_end_of_stream(const error_code& ec) {
    return ec == asio::error::eof || ec == beast::http::error::end_of_stream || ec == asio::ssl::error::stream_truncated;
}

// Pieces of a message are read this many bytes at a time, so an overlong
// one is measured without being held.
constexpr std::size_t kReadChunk = 64 * 1024;

// One connection over plain TCP or TLS. The queue and the flags have no lock, so the methods must
// not run at the same time as the read loop or the control callback. The loop owns a reference to
// the socket: letting go of the other pointers does not stop it, `release` does.
template <class Stream>
class BeastSocket final : public PushSocket, public std::enable_shared_from_this<BeastSocket<Stream>> {
public:
    template <class... Args>
    explicit BeastSocket(std::shared_ptr<asio::ssl::context> tls, std::size_t max_frame_bytes, Args&&... args)
        : tls_(std::move(tls)),
          ws_(std::forward<Args>(args)...),
          room_(ws_.get_executor()),
          max_frame_bytes_(max_frame_bytes) {
        // Our own limit skips an overlong message; Beast's would fail the connection.
        ws_.read_message_max(0);
    }

    websocket::stream<Stream>& ws() { return ws_; }

    // `self` keeps the socket, and the by-value `text` keeps the bytes, alive until the write
    // ends. Beast allows one message write at a time, so wait for this task before starting the
    // next.
    async::Task<Status> send_text(std::string text) override {
        auto self = this->shared_from_this();
        error_code ec;
        ws_.text(true);
        co_await ws_.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return Error(ec.message());
        co_return Status{};
    }

    async::Task<Status> ping() override {
        auto self = this->shared_from_this();
        error_code ec;
        co_await ws_.async_ping({}, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return Error(ec.message());
        co_return Status{};
    }

    // To be called once, after the handshake: a second call would start a second reader on the
    // same stream. The callback is stored before the loop starts because `deliver` drops items
    // while there is none.
    void start_reading(std::function<void()> on_ready) override {
        on_ready_ = std::move(on_ready);
        // The stream stores the control callback and the socket owns the stream, so a strong
        // pointer here would form a cycle and the socket would not be freed.
        std::weak_ptr<BeastSocket> weak = this->shared_from_this();
        ws_.control_callback([weak](websocket::frame_type kind, beast::string_view payload) {
            auto self = weak.lock();
            if (!self) return;
            if (kind == websocket::frame_type::ping) {
                self->deliver_control({SocketItem::Kind::Ping, std::string(payload)});
            } else if (kind == websocket::frame_type::pong) {
                self->deliver_control({SocketItem::Kind::Pong, std::string(payload)});
            } else {
                // The server's close: remember its code and drop the TCP
                // connection at once, so no close frame goes back.
                auto code = static_cast<std::uint16_t>(self->ws_.reason().code);
                // `close_code_` also serves as the sign that a close was seen, with 0 meaning
                // none. A close without a code is therefore stored as 1006, or the read loop would
                // miss it.
                self->close_code_ = code == 0 ? 1006 : code;
                self->drop_tcp();
            }
        });
        asio::co_spawn(ws_.get_executor(), read_loop(this->shared_from_this()), asio::detached);
    }

    std::optional<SocketItem> take() override {
        if (queue_.empty()) return std::nullopt;
        SocketItem item = std::move(queue_.front());
        queue_.pop_front();
        // Wakes a paused read loop as soon as there is room for one more item. If the loop is not
        // waiting, the cancel has no effect.
        if (queue_.size() < kInboxCapacity) room_.cancel();
        return item;
    }

    void release() override {
        // Set before the cancel and the drop: both wake the read loop, which then finds the flag
        // and ends without delivering the error that the closed socket causes.
        released_ = true;
        on_ready_ = nullptr;
        queue_.clear();
        room_.cancel();
        drop_tcp();
    }

private:
    static async::Task<void> read_loop(std::shared_ptr<BeastSocket> self) {
        for (;;) {
            // Back-pressure: a loop that falls behind stops the reading, so
            // a fast server cannot pile messages up in memory.
            while (self->queue_.size() >= kInboxCapacity && !self->released_) {
                // The timer is used as a signal, not a clock: it does not expire in practice and
                // the wait ends through a cancel. The result is ignored because the loop condition
                // is tested again.
                self->room_.expires_at(asio::steady_timer::time_point::max());
                error_code woken;
                co_await self->room_.async_wait(asio::redirect_error(asio::use_awaitable, woken));
            }
            if (self->released_) co_return;
            beast::flat_buffer buffer;
            std::size_t size = 0;
            error_code ec;
            do {
                const std::size_t n = co_await self->ws_.async_read_some(
                    buffer, kReadChunk, asio::redirect_error(asio::use_awaitable, ec));
                if (ec) break;
                size += n;
                // Counting goes on while the bytes are thrown away. With a limit of 100000 and
                // full pieces of 65536, the second piece brings `size` to 131072 and empties the
                // buffer; later pieces are emptied too, and the total is what gets reported.
                if (size > self->max_frame_bytes_) buffer.consume(buffer.size());
            } while (!self->ws_.is_message_done());
            if (self->released_) co_return;
            // Has to precede the tests of `ec`: the control callback has closed the TCP connection
            // itself, and the resulting read error would otherwise be reported in place of the
            // close.
            if (self->close_code_) {
                self->deliver({SocketItem::Kind::Close, {}, self->close_code_});
                co_return;
            }
            if (ec == websocket::error::closed) {
                auto code = static_cast<std::uint16_t>(self->ws_.reason().code);
                self->deliver({SocketItem::Kind::Close, {}, static_cast<std::uint16_t>(code == 0 ? 1006 : code)});
                co_return;
            }
            if (is_end_of_stream(ec)) {
                self->deliver({SocketItem::Kind::End});
                co_return;
            }
            if (ec) {
                self->deliver({SocketItem::Kind::Error, ec.message()});
                co_return;
            }
            const bool text = self->ws_.got_text();
            // An overlong message does not end the connection; the loop goes on with the next one.
            // The item carries the measured size and no text.
            if (size > self->max_frame_bytes_) {
                // A binary message is dropped whatever its length.
                if (text) self->deliver({SocketItem::Kind::Oversized, {}, 0, size});
                else self->deliver({SocketItem::Kind::Binary});
                continue;
            }
            self->deliver({text ? SocketItem::Kind::Text : SocketItem::Kind::Binary, beast::buffers_to_string(buffer.data())});
        }
    }

    // The item is queued before the signal, so `on_ready_` may call `take` at once. The queue can
    // exceed its capacity N by one: a read starts at N-1, a ping fills it to N, and the message
    // being read still goes in.
    void deliver(SocketItem item) {
        if (released_ || !on_ready_) return;
        queue_.push_back(std::move(item));
        on_ready_();
    }

    // Pings and pongs only show that the server is alive: a full queue
    // already shows that.
    void deliver_control(SocketItem item) {
        if (queue_.size() < kInboxCapacity) deliver(std::move(item));
    }

    // Closing fails a pending read or write, which is how the waiting tasks come to an end. Errors
    // are ignored since the peer may have closed already.
    void drop_tcp() {
        error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

    std::shared_ptr<asio::ssl::context> tls_;  // outlives the stream that uses it
    websocket::stream<Stream> ws_;
    // Declared after `ws_` because the constructor takes the timer's executor from the stream, and
    // members are built in this order.
    asio::steady_timer room_;  // the paused read's wait; cancelled by `take`
    const std::size_t max_frame_bytes_;
    std::deque<SocketItem> queue_;
    std::function<void()> on_ready_;
    std::uint16_t close_code_ = 0;
    bool released_ = false;
};

using PlainSocket = BeastSocket<beast::tcp_stream>;
using TlsSocket = BeastSocket<beast::ssl_stream<beast::tcp_stream>>;

// The headers are copied into the decorator, as it runs later, during the handshake. `set`
// replaces, so of two entries with the same name the last one counts.
template <class S>
void decorate(S& ws, const std::vector<std::pair<std::string, std::string>>& headers) {
    ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
        for (const auto& [name, value] : headers) req.set(name, value);
    }));
}

// Ends the connect when the budget runs out: `interrupt` fails whichever
// step is waiting (the name resolution's wait, or the socket).
struct ConnectWatch {
    explicit ConnectWatch(asio::any_io_executor ex) : timer(ex) {}
    asio::steady_timer timer;
    std::function<void()> interrupt;
    // Tells a failure caused by the deadline from the others; once the socket is closed, the error
    // code alone does not.
    bool timed_out = false;
};

// The handler shares ownership of the watch, so it may still run after the connect has ended. A
// cancelled timer arrives with an error and does nothing; otherwise the flag is set before
// `interrupt` makes the waiting step fail.
void arm(const std::shared_ptr<ConnectWatch>& watch, std::chrono::steady_clock::time_point deadline) {
    watch->timer.expires_at(deadline);
    watch->timer.async_wait([watch](error_code ec) {
        if (ec) return;
        watch->timed_out = true;
        if (watch->interrupt) watch->interrupt();
    });
}

using Endpoints = std::vector<tcp::endpoint>;

// One resolution's answer, from its own thread to the waiting task.
struct Resolution {
    // Room for two signals, one from the resolver thread and one from the deadline. `try_send`
    // does not wait, so the buffer keeps a signal that comes before the task starts to receive.
    explicit Resolution(asio::any_io_executor ex) : done(ex, 2) {}
    std::mutex mutex;
    std::optional<Result<Endpoints>> answer;
    asio::experimental::concurrent_channel<void(error_code)> done;
};

// getaddrinfo cannot be interrupted: it runs on a thread of its own, and the
// deadline or an abort ends only the wait for it; a late answer is dropped.
// The thread is detached, as nothing could wait for it to end: it holds only
// the shared answer and ends when the system's resolver answers.
async::Task<Endpoints> resolve(const ConnectOptions& options, const ParsedUrl& url, ConnectWatch& watch) {
    error_code not_numeric;
    auto address = asio::ip::make_address(url.host, not_numeric);
    if (!not_numeric) {
        std::uint16_t port = 0;
        const auto* end = url.port.data() + url.port.size();
        if (auto [p, err] = std::from_chars(url.port.data(), end, port); err != std::errc() || p != end)
            throw std::runtime_error("invalid port in URL");
        co_return Endpoints{tcp::endpoint(address, port)};
    }
    auto state = std::make_shared<Resolution>(co_await asio::this_coro::executor);
    std::thread([state, resolver = options.resolve, host = url.host, port = url.port] {
        set_thread_name("tavrin-resolve");
        auto answer = resolver(host, port);
        {
            std::lock_guard lock(state->mutex);
            state->answer = std::move(answer);
        }
        state->done.try_send(error_code{});
    }).detach();
    watch.interrupt = [state] { state->done.try_send(asio::error::timed_out); };
    if (watch.timed_out) watch.interrupt();
    error_code ec;
    co_await state->done.async_receive(asio::redirect_error(asio::use_awaitable, ec));
    watch.interrupt = nullptr;
    if (ec) throw boost::system::system_error(ec);
    std::lock_guard lock(state->mutex);
    if (!state->answer->ok()) throw std::runtime_error(state->answer->error().text());
    co_return std::move(state->answer->value());
}

// Name resolution, TCP (and TLS) then the upgrade, all under the watch's deadline.
async::Task<std::shared_ptr<PushSocket>> connect_all(ParsedUrl url, ConnectOptions options,
                                                      std::shared_ptr<ConnectWatch> watch) {
    auto ex = co_await asio::this_coro::executor;
    auto resolving = resolve(options, url, *watch);
    const Endpoints endpoints = co_await std::move(resolving);
    const bool default_port = url.port == (url.tls ? "443" : "80");
    // Puts back the brackets that `parse_ws_url` removed, and adds the port unless it is the
    // scheme's default: "name" with 8443 gives "name:8443", while wss with 443 gives just "name".
    std::string host_header = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
    if (!default_port) host_header += ":" + url.port;

    if (!url.tls) {
        auto sock = std::make_shared<PlainSocket>(nullptr, options.max_frame_bytes, ex);
        auto& ws = sock->ws();
        // The lambda refers to a stream owned by `sock`. It is reset before `sock` is returned, so
        // a late deadline cannot close a connection that is already in use.
        watch->interrupt = [&ws] { beast::get_lowest_layer(ws).close(); };
        co_await beast::get_lowest_layer(ws).async_connect(endpoints, asio::use_awaitable);
        decorate(ws, options.headers);
        co_await ws.async_handshake(host_header, url.target, asio::use_awaitable);
        watch->interrupt = nullptr;
        co_return sock;
    }

    auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    tls->set_default_verify_paths();
    tls->set_verify_mode(asio::ssl::verify_peer);
    // The context is passed twice: the shared pointer keeps it alive in the socket, and the
    // reference goes to the TLS stream's constructor.
    auto sock = std::make_shared<TlsSocket>(tls, options.max_frame_bytes, ex, *tls);
    auto& ws = sock->ws();
    auto& ssl = ws.next_layer();
    // Certificate check and server name both have to be set before the TLS handshake, which uses
    // them: the first ties the certificate to the host in the URL, the second tells the server
    // which host is wanted.
    ssl.set_verify_callback(asio::ssl::host_name_verification(url.host));
    if (!SSL_set_tlsext_host_name(ssl.native_handle(), url.host.c_str()))
        throw boost::system::system_error(error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
    watch->interrupt = [&ws] { beast::get_lowest_layer(ws).close(); };
    co_await beast::get_lowest_layer(ws).async_connect(endpoints, asio::use_awaitable);
    co_await ssl.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
    decorate(ws, options.headers);
    co_await ws.async_handshake(host_header, url.target, asio::use_awaitable);
    watch->interrupt = nullptr;
    co_return sock;
}

}  // namespace

// Blocks the calling thread for the whole lookup. On success the list holds at least one endpoint,
// since an empty one is turned into an error.
Result<std::vector<tcp::endpoint>> resolve_with_system(const std::string& host, const std::string& port) {
    asio::io_context io;
    tcp::resolver resolver(io);
    error_code ec;
    auto results = resolver.resolve(host, port, ec);
    if (ec) return Error(ec.message());
    std::vector<tcp::endpoint> out;
    for (const auto& entry : results) out.push_back(entry.endpoint());
    if (out.empty()) return Error("host not found");
    return out;
}

// Failures come back as a `ConnectFailure` whose flag is true for a timeout; an abort of the task
// is passed on as an exception instead.
async::Task<std::variant<std::shared_ptr<PushSocket>, ConnectFailure>> connect_push_socket(ConnectOptions options) {
    using Out = std::variant<std::shared_ptr<PushSocket>, ConnectFailure>;
    auto url = parse_ws_url(options.url);
    if (!url) co_return Out(ConnectFailure{false, url.error()});
    auto watch = std::make_shared<ConnectWatch>(co_await asio::this_coro::executor);
    // One deadline for all steps: with 10 seconds, a lookup that takes 4 leaves 6 for the
    // connection, TLS and upgrade together.
    arm(watch, std::chrono::steady_clock::now() + options.timeout);
    // Runs on every way out, the rethrow included, so the timer does not stay armed and no
    // `interrupt` is left pointing at a stream that is gone.
    struct Disarm {
        ConnectWatch& w;
        ~Disarm() {
            w.interrupt = nullptr;
            w.timer.cancel();
        }
    } disarm{*watch};
    try {
        auto connect = connect_all(*url, options, watch);
        co_return Out(co_await std::move(connect));
    } catch (const boost::system::system_error& e) {
        // Tested first because the watch ends a step by closing the socket, which shows up as
        // `operation_aborted` and would pass for an abort of the task in the next line.
        if (watch->timed_out) co_return Out(ConnectFailure{true, Error("connect timed out")});
        if (e.code() == asio::error::operation_aborted) throw;  // the task was aborted
        co_return Out(ConnectFailure{false, Error(e.code().message())});
    } catch (const std::exception& e) {
        if (watch->timed_out) co_return Out(ConnectFailure{true, Error("connect timed out")});
        co_return Out(ConnectFailure{false, Error(e.what())});
    }
}

}  // namespace tavrin::push
