// The room client over the real SDK, against a real WebRTC peer.
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/async/block_on.h"
#include "livekit/room.h"
#include "support/netns.h"
#include "support/eventually.h"
#include "support/media_peer.h"

namespace tavrin::livekit {
namespace {

using nlohmann::json;
using testing::PeerServer;

std::string base64url(const std::string& in) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        unsigned n = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                     static_cast<unsigned char>(in[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += abc[(n >> s) & 63];
    }
    if (i + 1 == in.size()) {
        unsigned n = static_cast<unsigned char>(in[i]) << 16;
        out += abc[(n >> 18) & 63];
        out += abc[(n >> 12) & 63];
    } else if (i + 2 == in.size()) {
        unsigned n = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
        out += abc[(n >> 18) & 63];
        out += abc[(n >> 12) & 63];
        out += abc[(n >> 6) & 63];
    }
    return out;
}

// A JWT the test server reads without checking its signature.
std::string make_token(json claims) {
    return base64url(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url(claims.dump()) + ".c2lnbmF0dXJl";
}

std::string student_token() {
    return make_token({{"sub", "student"}, {"name", "Student"}, {"video", {{"room", "lesson-1"}, {"roomJoin", true}}}});
}

// The next event, or none at the end of the stream; a silent room fails the
// test instead of hanging it.
std::optional<RoomEvent> next_event(const std::shared_ptr<Room>& room) {
    auto task = [](std::shared_ptr<Room> r) -> async::Task<std::optional<RoomEvent>> {
        co_return co_await r->next_event();
    };
    auto future = boost::asio::co_spawn(async::Runtime::get().executor(), task(room), boost::asio::use_future);
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "no room event";
        return std::nullopt;
    }
    return future.get();
}

// Skips other events until one of type T; none when the stream ends first.
template <class T>
std::optional<T> next_of(const std::shared_ptr<Room>& room) {
    while (auto event = next_event(room)) {
        if (auto* wanted = std::get_if<T>(&*event)) return *wanted;
    }
    return std::nullopt;
}

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Feeds a small moving picture until stopped, as the frame pump would.
class FrameFeeder {
public:
    explicit FrameFeeder(std::shared_ptr<VideoSource> source)
        : source_(std::move(source)), thread_([this] { run(); }) {}
    ~FrameFeeder() {
        stop_ = true;
        thread_.join();
    }
    int failures() const { return failures_; }

private:
    void run() {
        const std::uint32_t w = 320, h = 240;
        std::vector<std::uint8_t> y(w * h), u((w / 2) * (h / 2), 90), v((w / 2) * (h / 2), 200);
        for (std::uint8_t n = 0; !stop_; ++n) {
            for (std::size_t i = 0; i < y.size(); ++i) y[i] = static_cast<std::uint8_t>(i + n);
            I420View frame{w, h, y.data(), u.data(), v.data(), w, w / 2, w / 2};
            auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::system_clock::now().time_since_epoch());
            if (!source_->capture_frame(frame, now.count())) ++failures_;
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    }

    std::shared_ptr<VideoSource> source_;
    std::atomic<bool> stop_{false};
    std::atomic<int> failures_{0};
    std::thread thread_;
};

class RoomTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!testing::g_netns_problem.empty()) return;
        server_ = PeerServer::start(testing::kServerAddress, start_error_).release();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (!testing::g_netns_problem.empty()) GTEST_SKIP() << testing::g_netns_problem;
        ASSERT_NE(server_, nullptr) << start_error_;
        auto client = RoomClient::create();
        ASSERT_TRUE(client.ok()) << client.error().text();
        client_ = std::move(*client);
    }
    std::string url() const {
        return std::string("ws://") + testing::kServerAddress + ":" + std::to_string(server_->port());
    }
    std::shared_ptr<Room> connect() {
        auto room = async::block_on(client_->connect(url(), student_token()));
        if (!room) {
            // What the peer saw tells why.
            std::string seen;
            for (const auto& e : server_->events()) seen += e.dump() + "\n";
            ADD_FAILURE() << room.error().text() << "\nserver events:\n" << seen;
            return nullptr;
        }
        return *room;
    }

    static inline PeerServer* server_ = nullptr;
    static inline std::string start_error_;
    std::shared_ptr<RoomClient> client_;
};

TEST_F(RoomTest, PublishesTheScreenAsVp8ExchangesDataAndUnpublishes) {
    auto mark = server_->mark();
    auto room = connect();
    ASSERT_TRUE(room);
    auto first = next_event(room);
    ASSERT_TRUE(first && std::holds_alternative<Connected>(*first));
    EXPECT_EQ(room->connection_state(), ConnectionState::Connected);
    EXPECT_EQ(room->name(), "lesson-1");
    EXPECT_EQ(room->sid(), "RM_test");
    EXPECT_EQ(room->local_identity(), "student");

    auto source = client_->create_screen_source(320, 240);
    ASSERT_TRUE(source.ok()) << source.error().text();
    TrackPublishOptions options;
    options.video_encoding = {2'500'000, 15.0};
    auto publication = async::block_on((*room).publish_video_track(*source, "screen", options));
    ASSERT_TRUE(publication.ok()) << publication.error().text();
    EXPECT_EQ(publication->source, TrackSource::Screenshare);
    EXPECT_FALSE(publication->simulcasted);

    auto added = server_->wait_for_event("add_track", mark);
    ASSERT_TRUE(added);
    EXPECT_EQ((*added)["source"], "SCREEN_SHARE");
    EXPECT_EQ((*added)["layers"], 1) << added->dump();
    auto offer = server_->wait_for([](const json& e) { return e["ev"] == "offer" && e["video_sending"] == 1; }, mark);
    ASSERT_TRUE(offer);
    EXPECT_FALSE((*offer)["simulcast"].get<bool>());

    {
        FrameFeeder feeder(*source);
        auto rtp = server_->wait_for_event("rtp", mark);
        ASSERT_TRUE(rtp) << "no RTP reached the peer";
        EXPECT_EQ((*rtp)["codec"], "VP8");
        EXPECT_EQ(feeder.failures(), 0);
    }
    auto published = room->local_publications();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].sid, publication->sid);
    EXPECT_EQ(published[0].mime_type, "video/VP8");

    // Data from this side, both ways of delivery, with and without a topic.
    struct Sent {
        const char* payload;
        DataKind kind;
        std::optional<std::string> topic;
        const char* channel;
    } sent[] = {{R"({"t":"control_status"})", DataKind::Reliable, std::nullopt, "_reliable"},
                {R"({"t":"cursor_pos"})", DataKind::Lossy, std::nullopt, "_lossy"},
                {R"({"t":"chat"})", DataKind::Reliable, "lesson", "_reliable"}};
    for (const auto& s : sent) {
        SCOPED_TRACE(s.payload);
        auto status = async::block_on(room->publish_data(bytes(s.payload), s.kind, s.topic));
        ASSERT_TRUE(status.ok()) << status.error().text();
        auto got = server_->wait_for([&](const json& e) { return e["ev"] == "data" && e["payload"] == s.payload; }, mark);
        ASSERT_TRUE(got);
        EXPECT_EQ((*got)["channel"], s.channel);
        EXPECT_EQ((*got)["identity"], "student");
        EXPECT_EQ((*got)["topic"], s.topic ? json(*s.topic) : json(nullptr));
    }

    // Data from the controller, with the sender's identity; a sender the room
    // does not know arrives without one, exactly like a packet that names no
    // sender (as the media server's own packets do).
    ASSERT_TRUE(server_->wait_for_event("server_channels_open", mark));
    struct Received {
        const char* kind;
        const char* from;
        const char* payload;
        std::optional<std::string> topic;
        DataKind want_kind;
        const char* want_identity;
    } received[] = {{"reliable", "teacher", R"({"t":"mousedown"})", std::nullopt, DataKind::Reliable, "teacher"},
                    {"lossy", "teacher", R"({"t":"mousemove"})", std::nullopt, DataKind::Lossy, "teacher"},
                    {"reliable", "teacher", R"({"t":"note"})", "lesson", DataKind::Reliable, "teacher"},
                    {"reliable", "stranger", R"({"t":"spoof"})", std::nullopt, DataKind::Reliable, ""},
                    {"reliable", "", R"({"t":"unsigned"})", std::nullopt, DataKind::Reliable, ""}};
    for (const auto& r : received) {
        SCOPED_TRACE(r.payload);
        json cmd = {{"cmd", "send_data"}, {"kind", r.kind}, {"from", r.from}, {"payload", r.payload}};
        if (r.topic) cmd["topic"] = *r.topic;
        server_->command(cmd);
        auto data = next_of<DataReceived>(room);
        ASSERT_TRUE(data);
        EXPECT_EQ(std::string(data->payload.begin(), data->payload.end()), r.payload);
        EXPECT_EQ(data->participant_identity, r.want_identity);
        EXPECT_EQ(data->kind, r.want_kind);
        EXPECT_EQ(data->topic, r.topic);
    }

    auto before_unpublish = server_->mark();
    auto status = async::block_on(room->unpublish_track(publication->sid));
    ASSERT_TRUE(status.ok()) << status.error().text();
    EXPECT_TRUE(room->local_publications().empty());
    auto renegotiated = server_->wait_for_event("offer", before_unpublish);
    ASSERT_TRUE(renegotiated);
    EXPECT_EQ((*renegotiated)["video_sending"], 0);

    auto before_close = server_->mark();
    async::block_on(room->close());
    EXPECT_EQ(room->connection_state(), ConnectionState::Disconnected);
    EXPECT_TRUE(server_->wait_for_event("client_leave", before_close));
    // The stream ends after close.
    while (next_event(room)) {
    }
    auto again = async::block_on(room->publish_data(bytes("late"), DataKind::Reliable));
    EXPECT_FALSE(again.ok());
}

TEST_F(RoomTest, ServerDisconnectEndsTheStreamWithTheReason) {
    auto room = connect();
    ASSERT_TRUE(room);
    server_->command({{"cmd", "leave"}, {"reason", "ROOM_DELETED"}});
    auto disconnected = next_of<Disconnected>(room);
    ASSERT_TRUE(disconnected);
    EXPECT_EQ(disconnected->reason, DisconnectReason::RoomDeleted);
    EXPECT_EQ(room->connection_state(), ConnectionState::Disconnected);
    // End of stream: nothing follows.
    while (auto event = next_event(room)) {
        EXPECT_FALSE(std::holds_alternative<Disconnected>(*event));
    }
    async::block_on(room->close());
}

TEST_F(RoomTest, ReconnectsWhenTheServerAsksAndKeepsWorking) {
    auto mark = server_->mark();
    auto room = connect();
    ASSERT_TRUE(room);
    auto joined = server_->wait_for_event("joined", mark);
    ASSERT_TRUE(joined);
    int first_session = (*joined)["session"];

    server_->command({{"cmd", "reconnect"}});
    ASSERT_TRUE(next_of<Reconnecting>(room));
    ASSERT_TRUE(next_of<Reconnected>(room));
    EXPECT_EQ(room->connection_state(), ConnectionState::Connected);
    auto rejoined = server_->wait_for([&](const json& e) { return e["ev"] == "joined" && e["session"] > first_session; });
    ASSERT_TRUE(rejoined);

    auto status = async::block_on(room->publish_data(bytes("after reconnect"), DataKind::Reliable));
    ASSERT_TRUE(status.ok()) << status.error().text();
    EXPECT_TRUE(server_->wait_for([](const json& e) { return e["ev"] == "data" && e["payload"] == "after reconnect"; }));
    async::block_on(room->close());
}

// Threads of this process whose name starts with `prefix`.
int threads_named(const std::string& prefix) {
    int n = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        n += name.rfind(prefix, 0) == 0;
    }
    return n;
}

// The library keeps an unpublished track's encoder (its queue and the
// codec's threads, all named after the queue) as long as the media
// connection lives; a renewed connection lets them go.
TEST_F(RoomTest, ARenewedConnectionReleasesTheEncodersOfUnpublishedTracks) {
    constexpr const char* kEncoder = "EncoderQueue";
    auto mark = server_->mark();
    auto room = connect();
    ASSERT_TRUE(room);
    auto joined = server_->wait_for_event("joined", mark);
    ASSERT_TRUE(joined);
    const int first_session = (*joined)["session"];
    const int before = threads_named(kEncoder);

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        auto source = client_->create_screen_source(320, 240);
        ASSERT_TRUE(source.ok()) << source.error().text();
        TrackPublishOptions options;
        options.video_encoding = {2'500'000, 15.0};
        auto publication = async::block_on(room->publish_video_track(*source, "screen", options));
        ASSERT_TRUE(publication.ok()) << publication.error().text();
        const auto sending = server_->mark();
        FrameFeeder feeder(*source);
        ASSERT_TRUE(server_->wait_for_event("rtp", sending)) << "no RTP reached the peer";
        ASSERT_TRUE(async::block_on(room->unpublish_track(publication->sid)).ok());
    }
    EXPECT_GT(threads_named(kEncoder), before) << "the fault this guards against is gone from the library";

    ASSERT_TRUE(room->renew_media_connection().ok());
    ASSERT_TRUE(next_of<Reconnecting>(room));
    ASSERT_TRUE(next_of<Reconnected>(room));
    EXPECT_TRUE(server_->wait_for([&](const json& e) { return e["ev"] == "joined" && e["session"] > first_session; }));
    (void)test::eventually([&] { return threads_named(kEncoder) <= before; }, std::chrono::seconds(20));
    EXPECT_EQ(threads_named(kEncoder), before);

    // The renewed connection carries data as before.
    auto status = async::block_on(room->publish_data(bytes("after renewal"), DataKind::Reliable));
    ASSERT_TRUE(status.ok()) << status.error().text();
    EXPECT_TRUE(server_->wait_for([](const json& e) { return e["ev"] == "data" && e["payload"] == "after renewal"; }));
    async::block_on(room->close());
    EXPECT_FALSE(room->renew_media_connection().ok());
}

// Bytes the heap hands out now, in its arenas and in mappings of their own.
std::size_t heap_in_use() {
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

// A publish that fails when the connection drops lets its new source go
// before any frame reached it; the library's own black frames for such a
// source must not keep it, and its full-size picture, alive.
TEST_F(RoomTest, ASourceLetGoBeforeItsFirstFrameReleasesItsPicture) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator takes the place of the heap this reads";
#endif
    constexpr std::uint32_t kWidth = 1920, kHeight = 1080;
    constexpr std::size_t kPicture = std::size_t{kWidth} * kHeight * 3 / 2;
    constexpr int kSources = 8;
    const std::size_t before = heap_in_use();
    {
        std::vector<std::shared_ptr<VideoSource>> sources;
        for (int i = 0; i < kSources; ++i) {
            auto source = client_->create_screen_source(kWidth, kHeight);
            ASSERT_TRUE(source.ok()) << source.error().text();
            sources.push_back(*source);
        }
        ASSERT_GT(heap_in_use(), before + kSources * kPicture / 2) << "the sources hold no pictures to release";
    }
    (void)test::eventually([&] { return heap_in_use() <= before + kPicture; }, std::chrono::seconds(10));
    EXPECT_LE(heap_in_use(), before + kPicture) << "pictures still held: " << (heap_in_use() - before) / kPicture;
}

TEST_F(RoomTest, ConnectFailuresCarryTheLibraryTextWithoutTheToken) {
    const std::string expired = make_token({{"sub", "student"}, {"exp", 1000}, {"video", {{"room", "lesson-1"}}}});
    struct Case {
        const char* name;
        std::string url;
        std::string token;
    } cases[] = {
        {"expired token", url(), expired},
        {"nobody listening", std::string("ws://") + testing::kServerAddress + ":9", student_token()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto room = async::block_on(client_->connect(c.url, c.token));
        ASSERT_FALSE(room.ok());
        const auto& text = room.error().text();
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find(c.token), std::string::npos) << text;
        EXPECT_EQ(text.find(c.token.substr(c.token.find('.') + 1, 20)), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace tavrin::livekit
