/*
 * Checks a bounded channel from both sides: the try_ calls that return at once, and the awaited
 * send and receive, run through block_on or spawned tasks. Values leave in the order they were
 * accepted, a full channel refuses or delays a send, and closing ends a waiting receive with an
 * empty result.
 */
#include "lib/async/channel.h"

#include <gtest/gtest.h>

#include "lib/async/block_on.h"
#include "wait.h"

namespace tavrin::async {
namespace {

TEST(Channel, CapacityBoundsTrySend) {
    Channel<std::string> ch(2);
    EXPECT_TRUE(ch.try_send("a"));
    // Fills the second of two slots, so "c" is refused and never queued. Receiving "a" frees a
    // slot for "d", which comes out after "b".
    EXPECT_TRUE(ch.try_send("b"));
    EXPECT_FALSE(ch.try_send("c"));
    EXPECT_EQ(block_on(ch.receive()), std::optional<std::string>("a"));
    EXPECT_TRUE(ch.try_send("d"));
    EXPECT_EQ(ch.try_receive(), std::optional<std::string>("b"));
    EXPECT_EQ(block_on(ch.receive()), std::optional<std::string>("d"));
    EXPECT_EQ(ch.try_receive(), std::nullopt);
}

TEST(Channel, SenderWaitsForRoom) {
    Channel<int> ch(1);
    ASSERT_TRUE(ch.try_send(1));
    std::atomic<int> sent{0};
    auto sender = [&]() -> Task<void> {
        bool ok = co_await ch.send(2);
        // Zero means still waiting, so success and refusal both need nonzero values.
        sent = ok ? 1 : -1;
    };
    spawn(sender());
    // The sender cannot finish before a receive frees the slot.
    EXPECT_EQ(block_on(ch.receive()), std::optional<int>(1));
    ASSERT_TRUE(eventually([&] { return sent != 0; }));
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(block_on(ch.receive()), std::optional<int>(2));
}

TEST(Channel, CloseWakesReceiversAndRefusesSends) {
    Channel<int> ch(4);
    std::atomic<int> woke{0};
    auto receiver = [&]() -> Task<void> {
        auto v = co_await ch.receive();
        woke = v ? 2 : 1;
    };
    // The receiver may or may not be suspended when close() runs; either way it must get an empty
    // result, recorded as 1.
    spawn(receiver());
    ch.close();
    ASSERT_TRUE(eventually([&] { return woke != 0; }));
    EXPECT_EQ(woke, 1);
    EXPECT_FALSE(ch.try_send(5));
    EXPECT_FALSE(block_on(ch.send(6)));
    EXPECT_EQ(block_on(ch.receive()), std::nullopt);
    EXPECT_FALSE(ch.is_open());
}

TEST(Channel, MoveOnlyValues) {
    Channel<std::unique_ptr<int>> ch(1);
    ASSERT_TRUE(ch.try_send(std::make_unique<int>(7)));
    auto v = block_on(ch.receive());
    // Checks the optional first, then the pointer inside it.
    ASSERT_TRUE(v && *v);
    EXPECT_EQ(**v, 7);
}

}  // namespace
}  // namespace tavrin::async
