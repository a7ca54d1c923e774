#include <vector>

#include <gtest/gtest.h>

#include "lib/async/block_on.h"
#include "livekit/event_queue.h"
#include "livekit/room.h"

namespace tavrin::livekit {
namespace {

TEST(CheckI420, RefusesWhatTheLibraryWouldAbortOn) {
    std::vector<std::uint8_t> plane(64 * 64);
    const auto* p = plane.data();
    struct Case {
        const char* name;
        I420View frame;
        bool ok;
    } cases[] = {
        {"even size", {4, 2, p, p, p, 4, 2, 2}, true},
        {"odd size rounds chroma up", {5, 3, p, p, p, 5, 3, 3}, true},
        {"padded strides", {5, 3, p, p, p, 8, 4, 4}, true},
        {"chroma stride one short for odd width", {5, 3, p, p, p, 5, 2, 3}, false},
        {"luma stride short", {5, 3, p, p, p, 4, 3, 3}, false},
        {"zero width", {0, 3, p, p, p, 0, 0, 0}, false},
        {"zero height", {4, 0, p, p, p, 4, 2, 2}, false},
        {"missing v plane", {4, 2, p, p, nullptr, 4, 2, 2}, false},
        {"plane size beyond 32 bits", {65535, 65535, p, p, p, 70000, 32768, 32768}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check_i420(c.frame).ok(), c.ok);
    }
}

TEST(RoomNames, DisconnectReasonsFollowTheLibraryOrder) {
    struct Case {
        DisconnectReason reason;
        const char* name;
    } cases[] = {
        {DisconnectReason::Unknown, "unknown"},
        {DisconnectReason::ClientInitiated, "client_initiated"},
        {DisconnectReason::RoomDeleted, "room_deleted"},
        {DisconnectReason::SignalClose, "signal_close"},
        {DisconnectReason::AgentError, "agent_error"},
        {static_cast<DisconnectReason>(99), "unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(to_string(c.reason), c.name);
    }
    EXPECT_EQ(to_string(ConnectionState::Reconnecting), "reconnecting");
}

TEST(RoomEventQueue, DeliversInOrderThenEndsAfterClose) {
    RoomEventQueue queue;
    queue.push(Connected{});
    queue.push(DataReceived{{1, 2}, "teacher", std::nullopt, DataKind::Lossy});
    queue.push(Disconnected{DisconnectReason::RoomDeleted});
    queue.close();
    queue.push(Reconnected{});  // after close: dropped

    auto drain = [&]() -> async::Task<std::vector<std::size_t>> {
        std::vector<std::size_t> kinds;
        while (auto event = co_await queue.next()) kinds.push_back(event->index());
        co_return kinds;
    };
    auto kinds = async::block_on(drain());
    EXPECT_EQ(kinds, (std::vector<std::size_t>{0, 4, 3}));
    // A second reader also sees the end instead of waiting forever.
    EXPECT_FALSE(async::block_on(queue.next()).has_value());
}

TEST(RoomEventQueue, PushesFromManyThreadsAreNeverLostAndKeepTheirPerThreadOrder) {
    RoomEventQueue queue;
    constexpr int kThreads = 4, kEach = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&queue, t] {
            for (int i = 0; i < kEach; ++i) queue.push(LocalTrackPublished{std::to_string(t) + ":" + std::to_string(i)});
        });
    }
    auto reader = [&]() -> async::Task<std::vector<int>> {
        std::vector<int> next(kThreads, 0);
        for (int n = 0; n < kThreads * kEach; ++n) {
            auto event = co_await queue.next();
            if (!event) break;
            const auto& sid = std::get<LocalTrackPublished>(*event).sid;
            int t = std::stoi(sid.substr(0, sid.find(':')));
            int i = std::stoi(sid.substr(sid.find(':') + 1));
            if (i != next[t]) co_return std::vector<int>{-1};
            ++next[t];
        }
        co_return next;
    };
    auto counts = async::block_on(reader());
    for (auto& th : threads) th.join();
    EXPECT_EQ(counts, std::vector<int>(kThreads, kEach));
}

}  // namespace
}  // namespace tavrin::livekit
