// The push socket against an in-process WebSocket server: the read side's
// back-pressure, overlong messages, and a connect budget that covers name
// resolution.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "lib/async/task_handle.h"
#include "lib/log/panic.h"
#include "push/socket.h"
#include "support/eventually.h"

namespace tavrin::push {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using test::eventually;

using ServerStream = websocket::stream<tcp::socket>;

// Accepts one WebSocket connection on loopback and runs `script` on it on a
// thread of its own; the script ends when the client goes away.
class ScriptedServer {
public:
    // Port 0 has the system pick a free port, which url() reads back from the acceptor. The
    // acceptor already listens when the constructor returns, so a client may connect before the
    // thread reaches accept().
    explicit ScriptedServer(std::function<void(ServerStream&)> script)
        : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        thread_ = std::thread([this, script = std::move(script)] {
            try {
                tcp::socket s(io_);
                acceptor_.accept(s);
                ServerStream ws(std::move(s));
                ws.accept();
                script(ws);
                beast::flat_buffer rest;
                // Reading on after the script keeps the connection open while the test still takes
                // messages. When the client leaves, read() throws, and the catch below turns that
                // into a normal end of the thread.
                for (;;) ws.read(rest);  // until the client drops the connection
            } catch (const std::exception&) {
            }
        });
    }
    // The thread sits in blocking accept and read calls, so this join returns only once a client
    // has connected and gone again. Declare the server before the socket in a test, so that the
    // socket is destroyed first.
    ~ScriptedServer() { thread_.join(); }

    std::string url() const { return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/ws"; }

private:
    // Declared before the acceptor, which is built on it and must be destroyed before it. Nothing
    // runs this context, because the server makes blocking calls only.
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
};

void send_text(ServerStream& ws, const std::string& text) {
    // The text or binary choice stays set on the stream, so it is made again for each message. The
    // overlong test sends a text right after switching the stream to binary.
    ws.text(true);
    ws.write(asio::buffer(text));
}

using Connected = std::variant<std::shared_ptr<PushSocket>, ConnectFailure>;

class PushSocketTest : public ::testing::Test {
protected:
    // The socket's work all happens on this strand, as on a task's.
    asio::strand<asio::any_io_executor> strand = asio::make_strand(async::Runtime::get().executor());

    std::future<Connected> connect(ConnectOptions options) {
        return asio::co_spawn(strand, connect_push_socket(std::move(options)), asio::use_future);
    }

    // Returns null both when connecting takes over ten seconds and when it ends in a
    // ConnectFailure, so callers assert on the pointer before using it.
    std::shared_ptr<PushSocket> connect_to(const ScriptedServer& server, std::size_t max_frame_bytes = kMaxFrameBytes) {
        ConnectOptions options;
        options.url = server.url();
        options.max_frame_bytes = max_frame_bytes;
        auto pending = connect(std::move(options));
        if (pending.wait_for(10s) != std::future_status::ready) return nullptr;
        auto connected = pending.get();
        auto* socket = std::get_if<std::shared_ptr<PushSocket>>(&connected);
        return socket ? *socket : nullptr;
    }

    // Runs `f` on the strand and blocks the calling thread for its result; an exception from `f`
    // comes out of get(). The posted handler refers to `work` in this stack frame, so the wait
    // must come before the return. Calling this from the strand itself would deadlock.
    template <class F>
    auto on_strand(F f) {
        std::packaged_task<decltype(f())()> work(std::move(f));
        auto result = work.get_future();
        asio::post(strand, [&work] { work(); });
        result.wait();
        return result.get();
    }

    // Everything read so far.
    std::vector<SocketItem> take_all(PushSocket& socket) {
        return on_strand([&socket] {
            std::vector<SocketItem> out;
            while (auto item = socket.take()) out.push_back(std::move(*item));
            return out;
        });
    }

    void start_reading(PushSocket& socket) {
        on_strand([&] {
            // The callback holds a plain pointer to the fixture and does no more than count, so
            // `ready` tells how often the socket has reported something to take.
            socket.start_reading([this] { ++ready; });
            return 0;
        });
    }

    // Atomic because the test thread polls it while the callback increments it. Each test gets a
    // fresh fixture and so starts from zero.
    std::atomic<int> ready{0};
};

TEST_F(PushSocketTest, ReadingPausesWhileTheLoopFallsBehind) {
    constexpr int kMessages = 40;
    ScriptedServer server([](ServerStream& ws) {
        // The number before the colon identifies a message once its 100,000 bytes of filler are
        // cut away, which lets the test check order as well as count.
        for (int i = 0; i < kMessages; ++i) send_text(ws, std::to_string(i) + ":" + std::string(100'000, 'x'));
    });
    auto socket = connect_to(server);
    ASSERT_TRUE(socket);
    start_reading(*socket);
    // Nothing has been taken yet, so the count should climb to the inbox capacity and stop there.
    // Reaching it is only half the check; the pause and the equality below show that it goes no
    // further.
    ASSERT_TRUE(eventually([&] { return ready.load() >= static_cast<int>(kInboxCapacity); }, 10s));
    std::this_thread::sleep_for(300ms);  // room to read on, if it did
    EXPECT_EQ(ready.load(), static_cast<int>(kInboxCapacity)) << "the 4 MB the server sent stay in the network";

    std::vector<std::string> texts;
    EXPECT_TRUE(eventually(
        [&] {
            // Taking items is what makes room for further reading, so this has to be repeated
            // until the messages held back earlier have arrived too.
            for (auto& item : take_all(*socket)) {
                EXPECT_EQ(item.kind, SocketItem::Kind::Text);
                texts.push_back(item.data.substr(0, item.data.find(':')));
            }
            return texts.size() >= kMessages;
        },
        10s));
    ASSERT_EQ(texts.size(), static_cast<std::size_t>(kMessages));
    for (int i = 0; i < kMessages; ++i) EXPECT_EQ(texts[i], std::to_string(i));
    on_strand([&] {
        socket->release();
        return 0;
    });
}

TEST_F(PushSocketTest, OverlongMessagesAreMeasuredAndSkipped) {
    ScriptedServer server([](ServerStream& ws) {
        // With a limit of 1000 bytes, 1001 is the smallest overlong message and the 1000 that
        // follow are just allowed, which pins the limit as inclusive.
        send_text(ws, std::string(1001, 'a'));
        send_text(ws, std::string(1000, 'b'));
        ws.auto_fragment(true);
        ws.write_buffer_bytes(4096);
        send_text(ws, std::string(300'000, 'c'));  // in many frames, longer than a read
        ws.binary(true);
        // Five times the limit, yet expected below as a plain Binary item with size 0 and no data,
        // not as Oversized.
        ws.write(asio::buffer(std::string(5000, 'd')));
        send_text(ws, "after");
    });
    auto socket = connect_to(server, 1000);
    ASSERT_TRUE(socket);
    start_reading(*socket);
    std::vector<SocketItem> items;
    ASSERT_TRUE(eventually(
        [&] {
            for (auto& item : take_all(*socket)) items.push_back(std::move(item));
            return items.size() >= 5;
        },
        10s));
    // A size is expected for Oversized items alone and data for Text items alone. The final
    // "after" shows that the stream is still in step once the skipped messages are past.
    struct Expected {
        SocketItem::Kind kind;
        std::size_t size;
        std::string data;
    } expected[] = {
        {SocketItem::Kind::Oversized, 1001, ""},
        {SocketItem::Kind::Text, 0, std::string(1000, 'b')},
        {SocketItem::Kind::Oversized, 300'000, ""},
        {SocketItem::Kind::Binary, 0, ""},
        {SocketItem::Kind::Text, 0, "after"},
    };
    ASSERT_EQ(items.size(), std::size(expected));
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[i].kind, expected[i].kind);
        EXPECT_EQ(items[i].size, expected[i].size);
        EXPECT_EQ(items[i].data, expected[i].data);
    }
    on_strand([&] {
        socket->release();
        return 0;
    });
}

// A resolver that answers only when the test lets it.
struct HeldResolver {
    std::promise<void> release;
    // A shared future can be copied, so each function from fn() waits on its own copy of the gate.
    // It must be declared after `release`, which its initializer uses.
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<bool> asked{false};
    // Opens the gate so that a thread still blocked in the resolver can return, whatever way the
    // test ended.
    ~HeldResolver() { release.set_value(); }
    NameResolver fn() {
        return [this, gate = gate](const std::string&, const std::string&) -> Result<std::vector<tcp::endpoint>> {
            asked = true;
            gate.wait();
            return Error("host not found");
        };
    }
};

TEST_F(PushSocketTest, NameResolutionCountsInTheConnectBudget) {
    HeldResolver resolver;
    ConnectOptions options;
    options.url = "ws://push.invalid/ws";
    // The resolver stays held for the whole test, so the 200 ms budget is what has to end the
    // attempt. The ten-second wait below merely keeps a failure from hanging the run.
    options.timeout = 200ms;
    options.resolve = resolver.fn();
    auto pending = connect(std::move(options));
    ASSERT_EQ(pending.wait_for(10s), std::future_status::ready) << "still waiting for the name";
    auto result = pending.get();
    auto* failure = std::get_if<ConnectFailure>(&result);
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->timed_out);
    // Shows that the time ran out while the name was being looked up, not before the resolver was
    // reached.
    EXPECT_TRUE(resolver.asked);
}

TEST_F(PushSocketTest, AbortEndsTheWaitForAName) {
    HeldResolver resolver;
    // The resolver is passed as a parameter because a coroutine keeps its parameters in its own
    // frame. A capture would live in the temporary lambda, which is gone after this statement
    // while the task still runs.
    auto task = async::spawn_abortable([](NameResolver resolve) -> async::Task<void> {
        ConnectOptions options;
        options.url = "wss://push.invalid/ws";
        // Far longer than the ten seconds allowed below, so a task that finishes in time was ended
        // by the abort and not by its own timeout.
        options.timeout = 60s;
        options.resolve = std::move(resolve);
        (void)co_await connect_push_socket(std::move(options));
    }(resolver.fn()));
    // Aborting only after the resolver was asked makes sure that the abort lands during name
    // resolution.
    ASSERT_TRUE(eventually([&] { return resolver.asked.load(); }, 10s));
    task.abort();
    EXPECT_TRUE(eventually([&] { return task.finished(); }, 10s));
}

// The name is looked up on a thread of its own, named for the fatal-error
// report.
TEST_F(PushSocketTest, FailedResolutionIsAConnectFailure) {
    ConnectOptions options;
    options.url = "ws://push.invalid/ws";
    options.resolve = [](const std::string& host, const std::string& port) -> Result<std::vector<tcp::endpoint>> {
        EXPECT_EQ(host, "push.invalid");
        EXPECT_EQ(port, "80");
        EXPECT_EQ(current_thread_name(), "tavrin-resolve");
        return Error("host not found");
    };
    auto pending = connect(std::move(options));
    ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
    auto result = pending.get();
    auto* failure = std::get_if<ConnectFailure>(&result);
    ASSERT_TRUE(failure);
    EXPECT_FALSE(failure->timed_out);
    EXPECT_EQ(failure->cause.text(), "host not found");
}

}  // namespace
}  // namespace tavrin::push
