#include "push/client.h"

#include <filesystem>
#include <random>
#include <variant>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "auth/identity_files.h"
#include "auth/keychain.h"
#include "push/coordinator_events.h"
#include "push/pairing.h"
#include "push/socket.h"
#include "lib/http/insecure.h"
#include "lib/http/percent.h"
#include "lib/http/safety.h"
#include "lib/log/log.h"
#include "lib/settings/platform_api.h"

namespace tavrin::push {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::seconds;

std::int64_t whole_seconds(Clock::duration d) { return duration_cast<seconds>(d).count(); }

// Checked after each wait, before anything is emitted or logged, so an
// aborted loop stays silent (an aborted send only looks like a failed one).
// Written in place rather than as a helper coroutine of its own.
#define THROW_IF_ABORTED()                                                                               \
    do {                                                                                                 \
        if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) \
            throw boost::system::system_error(asio::error::operation_aborted);                           \
    } while (false)

// Uniform in [-0.2, 0.2). The engine is thread_local because a random engine must not be used from
// several threads without a lock.
double jitter() {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    return std::uniform_real_distribution<double>(-0.2, 0.2)(rng);
}

// Lives across attempts inside run_push_loop. `backoff` is the next wait before jitter;
// `consecutive_4401` survives failed connection attempts and is reset by other closes or a long
// enough uptime.
struct PushLoopState {
    milliseconds backoff;
    std::uint32_t consecutive_4401 = 0;
    Clock::time_point attempt_started;
};

// The connection's round loop's wait, woken by the read side and the queue.
// Only touched on the connection's strand.
struct Inbox {
    explicit Inbox(asio::any_io_executor ex) : timer(ex) {}
    asio::steady_timer timer;  // the round's wait; cancelled to wake it
    bool woken = false;
    void wake() {
        woken = true;
        timer.cancel();
    }
};

struct Connected {
    std::shared_ptr<PushSocket> socket;
};

// Read to its end but not kept (see kMaxFrameBytes).
Error oversized_frame_error(std::size_t size) {
    return Error("bad frame: message of " + std::to_string(size) + " bytes, longer than the limit of " +
                 std::to_string(kMaxFrameBytes));
}

Error connect_error(const ConnectFailure& f) {
    return f.timed_out ? Error("WSS connect timeout po 15s", f.cause) : Error("WSS connect failed", f.cause);
}

// Tells two failures apart: `encoded` turns false when the frame could not be built, and stays
// true when the socket failed to send it. attempt uses this to add context to send failures only.
// The references must stay valid until the task has finished.
async::Task<Status> send_presence(PushSocket& socket, const std::string& channel, Error& encode_error, bool& encoded) {
    auto frame = encode_client_msg(channel, Presence{"online", std::string(app_version())});
    encoded = frame.ok();
    if (!frame) {
        encode_error = frame.error();
        co_return frame.error();
    }
    auto op = socket.send_text(std::move(*frame));
    co_return co_await std::move(op);
}

// Steps from the token to the first presence. A failure is the attempt's error.
async::Task<Result<Connected>> attempt(CoordinatorClient& c) {
    auto token_op = c.auth->get_access_token();
    auto token = co_await std::move(token_op);
    if (!token) co_return token.error();
    const std::string url = push_connect_url(c.ws_url, *token, c.device_id);
    log::info(kTarget, "coordinator connecting", {{"url_redacted", redact_token_in_url(url)}});

    ConnectOptions options;
    options.url = url;
    options.timeout = c.timings.connect_timeout;
    const std::string client_header = client_header_value();
    if (!http::is_valid_header_value(client_header)) co_return Error("client header");
    options.headers.emplace_back("X-Client", client_header);
    if (auto tenant = c.auth->tenant().current()) {
        if (!http::is_valid_header_value(*tenant)) co_return Error("tenant header");
        options.headers.emplace_back("X-Tavrin-Tenant", *tenant);
    }
    auto connect_op = connect_push_socket(std::move(options));
    auto connected = co_await std::move(connect_op);
    if (auto* failure = std::get_if<ConnectFailure>(&connected)) co_return connect_error(*failure);
    auto socket = std::get<std::shared_ptr<PushSocket>>(std::move(connected));

    THROW_IF_ABORTED();
    log::info(kTarget, "coordinator connected");
    c.events.emit(kConnectedEvent, nullptr);

    const std::string channel = device_channel(c.device_id);
    auto sub_op = socket->send_text(subscribe_frame(channel));
    if (auto sent = co_await std::move(sub_op); !sent) {
        socket->release();
        co_return Error("subscribe failed", sent.error());
    }
    Error encode_error("");
    bool encoded = true;
    auto presence_op = send_presence(*socket, channel, encode_error, encoded);
    if (auto sent = co_await std::move(presence_op); !sent) {
        socket->release();
        if (!encoded) co_return encode_error;
        co_return Error("first presence failed", sent.error());
    }
    co_return Connected{std::move(socket)};
}

// The receive loop of one connection; returns the close code.
async::Task<std::uint16_t> receive_loop(CoordinatorClient& c, PushSocket& socket) {
    auto ex = co_await asio::this_coro::executor;
    // Shared with both callbacks, since a posted wake-up may still run after this coroutine has
    // returned.
    auto inbox = std::make_shared<Inbox>(ex);
    socket.start_reading([inbox] { inbox->wake(); });
    // try_send may be called from another thread, so the wake-up is posted to the connection's
    // executor instead of touching the timer directly.
    c.outgoing_tx->set_waker([inbox, ex] { asio::post(ex, [inbox] { inbox->wake(); }); });
    struct ClearWaker {
        OutgoingQueue& q;
        ~ClearWaker() { q.set_waker(nullptr); }
    } clear_waker{*c.outgoing_tx};

    const std::string channel = device_channel(c.device_id);
    // Starts empty on each connection, so an event id seen on the previous one is admitted again.
    FrameDedup dedup;
    auto* sock = &socket;
    // The reply function holds a raw pointer; run_push_loop keeps the socket alive until this loop
    // has ended.
    FrameContext ctx{c.events, c.device_id, c.sessions,
                     [sock](std::string text) { return sock->send_text(std::move(text)); }};
    auto now = Clock::now();
    // attempt has already sent the first presence, so the next is due a full period later. The
    // silence clock starts as if a frame had just arrived.
    auto presence_due = now + c.timings.presence_every;
    auto last_frame_at = now;
    auto frame_deadline = now + c.timings.read_wait;
    std::minstd_rand pick{std::random_device{}()};

    for (;;) {
        // Each round starts its checks at a random one of the three sources.
        const int first = static_cast<int>(pick() % 3);
        bool acted = false;
        // At most one source acts per round, then a new start is drawn; a fixed order would let a
        // busy first source hold back the others. With first = 2 the order is 2, 3 % 3 = 0, 4 % 3
        // = 1: queue, socket, presence.
        for (int k = 0; k < 3 && !acted; ++k) {
            now = Clock::now();
            switch ((first + k) % 3) {
            case 0: {  // the socket
                if (auto next = socket.take()) {
                    acted = true;
                    SocketItem item = std::move(*next);
                    last_frame_at = now;
                    frame_deadline = now + c.timings.read_wait;
                    // Error and End bring no close code, so 1011 and 1006 are chosen here;
                    // run_push_loop has no special case for either and reconnects after the
                    // back-off.
                    switch (item.kind) {
                    case SocketItem::Kind::Error:
                        log::warn(kTarget, "WSS recv error", {{"err", item.data}});
                        co_return 1011;
                    case SocketItem::Kind::End:
                        co_return 1006;
                    case SocketItem::Kind::Close:
                        co_return item.code;
                    case SocketItem::Kind::Binary:
                        log::warn(kTarget, "unexpected binary frame");
                        break;
                    case SocketItem::Kind::Oversized:
                        log::warn(kTarget, "failed to handle WSS message", {{"err", oversized_frame_error(item.size).text()}});
                        break;
                    case SocketItem::Kind::Ping:  // answered by the socket itself
                    case SocketItem::Kind::Pong:
                        break;
                    case SocketItem::Kind::Text: {
                        auto op = handle_text(ctx, dedup, std::move(item.data));
                        auto handled = co_await std::move(op);
                        THROW_IF_ABORTED();
                        if (!handled) log::warn(kTarget, "failed to handle WSS message", {{"err", handled.error().chain()}});
                        break;
                    }
                    }
                } else if (now >= frame_deadline) {
                    acted = true;
                    // Checked only when no item is waiting. With the default timings, silence
                    // brings a ping at about 20 s and 40 s, and at about 60 s the connection ends
                    // with the local code 4408. A ping moves frame_deadline but not last_frame_at,
                    // otherwise the silence could never add up to the limit.
                    if (now - last_frame_at >= c.timings.dead_after) {
                        log::warn(kTarget, "coordinator: brak ramek — uznaję kanał za martwy, łączę od nowa",
                                  {{"silent_s", whole_seconds(now - last_frame_at)}});
                        co_return 4408;
                    }
                    auto op = socket.ping();
                    auto sent = co_await std::move(op);
                    THROW_IF_ABORTED();
                    if (!sent) {
                        log::warn(kTarget, "coordinator: wysłanie Ping nieudane", {{"err", sent.error().text()}});
                        co_return 1011;
                    }
                    frame_deadline = Clock::now() + c.timings.read_wait;
                }
                break;
            }
            case 1: {  // the presence timer
                if (now >= presence_due) {
                    acted = true;
                    // Stepped from the previous due time, not from now, so delays do not add up:
                    // if the one due at 20 s is handled at 23 s, the next is still due at 40 s.
                    presence_due += c.timings.presence_every;
                    Error encode_error("");
                    bool encoded = true;
                    auto op = send_presence(socket, channel, encode_error, encoded);
                    auto sent = co_await std::move(op);
                    THROW_IF_ABORTED();
                    if (!sent) {
                        log::warn(kTarget, "coordinator: presence send failed", {{"err", sent.error().text()}});
                        co_return 1011;
                    }
                }
                break;
            }
            default: {  // the outgoing queue
                // Messages queued while there was no connection are found here without a wake-up,
                // because the queue is checked before the first sleep.
                if (auto msg = c.outgoing_tx->try_receive()) {
                    acted = true;
                    auto frame = encode_client_msg(channel, *msg);
                    if (!frame) {
                        log::warn(kTarget, "coordinator: nie da się zserializować wiadomości",
                                  {{"err", frame.error().text()}});
                        break;
                    }
                    auto op = socket.send_text(std::move(*frame));
                    auto sent = co_await std::move(op);
                    THROW_IF_ABORTED();
                    if (!sent) {
                        log::warn(kTarget, "coordinator: wysłanie wiadomości nieudane", {{"err", sent.error().text()}});
                        co_return 1011;
                    }
                }
                break;
            }
            }
        }
        if (acted) continue;
        // Nothing ready: sleep until the next deadline or a wake-up.
        inbox->woken = false;
        // The nearer deadline bounds the sleep. The coroutine does not suspend between a round
        // that found nothing and this wait, so a wake-up posted meanwhile runs once the wait is
        // pending and can cancel it.
        inbox->timer.expires_at(std::min(frame_deadline, presence_due));
        boost::system::error_code ec;
        // A wake-up cancels the timer, which completes the wait with an error; redirect_error
        // stores it in `ec` instead of throwing. An abort ends the wait too, and the check below
        // tells the two apart.
        co_await inbox->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        THROW_IF_ABORTED();
    }
}

async::Task<void> backoff_wait(PushLoopState& st, const PushTimings& t) {
    log::info(kTarget, "coordinator: ponowna próba połączenia", {{"retry_in_s", whole_seconds(st.backoff)}});
    // Jitter keeps clients that lost the connection together from returning together: 1000 ms
    // becomes 800 to 1200 ms. The doubling works on the value without jitter, by default 1, 2, 4,
    // 8, 16, then 30 s.
    const auto wait = milliseconds(static_cast<std::int64_t>(static_cast<double>(st.backoff.count()) * (1.0 + jitter())));
    co_await async::sleep_for(wait);
    st.backoff = std::min(st.backoff * 2, t.backoff_max);
}

}  // namespace

bool OutgoingQueue::try_send(ClientMsg msg) {
    std::function<void()> waker;
    {
        std::lock_guard lock(mutex_);
        if (items_.size() >= capacity_) return false;
        items_.push_back(std::move(msg));
        // Copied so it can run after the lock is released; a waker that used the queue would
        // otherwise block on this non-recursive mutex. The copy may still run just after
        // set_waker(nullptr), so a waker must own what it touches.
        waker = waker_;
    }
    if (waker) waker();
    return true;
}

std::optional<ClientMsg> OutgoingQueue::try_receive() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    auto out = std::move(items_.front());
    items_.pop_front();
    return out;
}

void OutgoingQueue::set_waker(std::function<void()> waker) {
    std::lock_guard lock(mutex_);
    waker_ = std::move(waker);
}

CoordinatorClient::CoordinatorClient(shell::EventSink& events_, std::string ws_url_,
                                     std::shared_ptr<auth::AuthService> auth_, std::shared_ptr<DeviceIdState> device_ids_,
                                     Uuid device_id_, PushTimings timings_)
    : events(events_),
      ws_url(std::move(ws_url_)),
      auth(std::move(auth_)),
      device_ids(std::move(device_ids_)),
      sessions(std::make_shared<async::AsyncLocked<lessons::SessionMap>>()),
      outgoing_tx(std::make_shared<OutgoingQueue>(kQueueCapacity)),
      device_id(device_id_),
      timings(timings_) {
    http::warn_if_insecure(ws_url);
}

async::Task<void> CoordinatorClient::start(std::shared_ptr<CoordinatorClient> self) {
    bool resumed = false;
    {
        std::lock_guard lock(self->loop_mutex_);
        // `ended_` and the handle are checked and the new task stored under one lock, so two
        // concurrent starts cannot spawn two loops and none begins after end_blocking.
        if (self->ended_ || (self->loop_task_ && !self->loop_task_->finished())) co_return;
        resumed = self->loop_task_.has_value();
        self->loop_task_ = async::spawn_abortable(run_push_loop(self));
    }
    if (resumed) log::info(kTarget, "coordinator: poprzednia pętla zakończona — wznawiam kanał push");
}

async::Task<void> CoordinatorClient::stop() {
    std::optional<async::TaskHandle> handle;
    {
        std::lock_guard lock(loop_mutex_);
        // With the handle taken out, a later start sees no loop and spawns a fresh one, even while
        // the aborted one is still winding down.
        handle = std::exchange(loop_task_, std::nullopt);
    }
    if (handle) handle->abort();
    co_return;
}

void CoordinatorClient::end_blocking() {
    std::optional<async::TaskHandle> handle;
    {
        std::lock_guard lock(loop_mutex_);
        ended_ = true;
        handle = std::exchange(loop_task_, std::nullopt);
    }
    if (!handle) return;
    handle->abort();
    handle->wait();
}

bool CoordinatorClient::loop_ended_by_itself() const {
    std::lock_guard lock(loop_mutex_);
    // stop and end_blocking take the handle away, so a finished one still held here ended without
    // them.
    return loop_task_ && loop_task_->finished();
}

async::Task<void> run_push_loop(std::shared_ptr<CoordinatorClient> client) {
    CoordinatorClient& c = *client;
    PushLoopState st{c.timings.backoff_start};
    for (;;) {
        st.attempt_started = Clock::now();
        auto attempt_op = attempt(c);
        auto connected = co_await std::move(attempt_op);
        if (!connected) {
            THROW_IF_ABORTED();
            log::warn(kTarget, "coordinator: połączenie nieudane", {{"err", connected.error().chain()}});
            c.events.emit(kDisconnectedEvent, to_json(DisconnectedPayload{connected.error().text()}));
        } else {
            std::shared_ptr<PushSocket> socket = std::move(connected->socket);
            struct Release {
                std::shared_ptr<PushSocket> s;
                ~Release() { s->release(); }
            } release{socket};
            std::uint16_t code = 0;
            {
                auto rx = co_await c.outgoing_rx.lock();
                auto loop_op = receive_loop(c, *socket);
                code = co_await std::move(loop_op);
            }
            THROW_IF_ABORTED();
            socket->release();
            const auto uptime = Clock::now() - st.attempt_started;
            log::warn(kTarget, "coordinator: kanał push ZAMKNIĘTY",
                      {{"close_code", code}, {"uptime_s", whole_seconds(uptime)}});
            if (uptime >= c.timings.stable_after) {
                st.consecutive_4401 = 0;
                st.backoff = c.timings.backoff_start;
            }
            c.events.emit(kDisconnectedEvent, to_json(DisconnectedPayload{code}));
            if (code == 1000) {
                st.consecutive_4401 = 0;
                log::info(kTarget, "1000: zamknięcie normalne — i tak łączę się ponownie");
            } else if (code == 4401) {
                const auto previous = st.consecutive_4401++;
                if (previous == 0) {
                    log::warn(kTarget, "4401: token odrzucony, wymuszam odswiezenie");
                    auto refresh_op = c.auth->force_refresh();
                    auto refreshed = co_await std::move(refresh_op);
                    THROW_IF_ABORTED();
                    if (refreshed) log::info(kTarget, "4401: token odswiezony");
                    else log::warn(kTarget, "4401: odswiezenie nieudane", {{"e", refreshed.error().chain()}});
                    st.backoff = c.timings.backoff_start;
                } else {
                    log::warn(kTarget, "4401 ponownie — odświeżenie nie pomaga, zwalniam ponawianie",
                              {{"prób", st.consecutive_4401}, {"retry_in_s", whole_seconds(st.backoff)}});
                    if (st.consecutive_4401 == 5) {
                        log::error(kTarget, "4401 uporczywe — proszę o ponowne logowanie");
                        (void)auth::emit_reauth_required(c.events, "token_rejected");
                    }
                }
            } else if (code == 4403) {
                log::error(kTarget, "4403: urządzenie niesparowane lub odwołane");
                auto clear_op = clear_device_pairing(*c.device_ids, c.auth->store());
                co_await std::move(clear_op);
                (void)auth::emit_reauth_required(c.events, "device_revoked");
                log::error(kTarget, "coordinator: kończę pętlę — wymagane ponowne logowanie", {{"close_code", code}});
                co_return;
            } else {
                st.consecutive_4401 = 0;
            }
        }
        auto wait_op = backoff_wait(st, c.timings);
        co_await std::move(wait_op);
    }
}

std::string push_connect_url(std::string_view ws_url, std::string_view token, const Uuid& device_id) {
    return std::string(ws_url) + "?token=" + http::percent_encode(token) + "&deviceId=" + device_id.to_string();
}

std::string redact_token_in_url(std::string_view url) {
    // Keeps everything up to and including "token=" and resumes at the next '&':
    // "?token=abc&deviceId=7" becomes "?token=…&deviceId=7". This relies on the token being
    // percent-encoded, since a raw '&' inside it would end the redaction early.
    auto p = url.find("token=");
    if (p == std::string_view::npos) return std::string(url);
    p += 6;
    auto end = url.find('&', p);
    std::string out(url.substr(0, p));
    out += "…";
    if (end != std::string_view::npos) out += url.substr(end);
    return out;
}

async::Task<void> clear_device_pairing(DeviceIdState& ids, const auth::StorePtr& store) {
    {
        auto id = co_await ids.id.lock();
        id->reset();
    }
    ids.paired.store(false);
    Status removed;
    if (auto path = auth::device_id_path(); !path) {
        removed = path.error();
    } else {
        std::error_code ec;
        // A file that is already gone is no error: remove returns false and leaves `ec` clear.
        std::filesystem::remove(*path, ec);
        if (ec) removed = Error("failed to remove device_id file " + ec.message());
    }
    if (removed) {
        if (auto entry = auth::keychain_entry(store, "device_id")) {
            if (auto st = entry->remove(); !st) removed = st.error();
        }
    }
    if (!removed) log::warn(kTarget, "nie udało się usunąć zapisanego device_id", {{"error", removed.error().chain()}});
    log::info(kTarget, "sparowanie urządzenia wyczyszczone — kolejne logowanie sparuje na nowo");
}

}  // namespace tavrin::push
