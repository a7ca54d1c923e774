// Bounded multi-producer, multi-consumer channels between tasks (and threads).
#pragma once

#include <cstddef>
#include <optional>
#include <utility>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/system/error_code.hpp>

#include "lib/async/runtime.h"

namespace tavrin::async {

template <class T>
class Channel {
public:
    // `capacity` messages may wait before senders are held back (0: every send
    // waits for a receiver).
    explicit Channel(std::size_t capacity)
        : channel_(Runtime::get().executor(), capacity) {}

    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Waits for room; false when the channel is closed.
    Task<bool> send(T value) {
        boost::system::error_code ec;
        co_await channel_.async_send(boost::system::error_code{}, std::optional<T>(std::move(value)),
                                     boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        co_return !ec;
    }

    // False when the channel is full or closed; the value is then dropped.
    bool try_send(T value) {
        return channel_.try_send(boost::system::error_code{}, std::optional<T>(std::move(value)));
    }

    // Waits for a message; none once the channel is closed.
    Task<std::optional<T>> receive() {
        boost::system::error_code ec;
        auto value = co_await channel_.async_receive(
            boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        if (ec) co_return std::nullopt;
        co_return value;
    }

    // A message when one is ready now.
    std::optional<T> try_receive() {
        std::optional<T> out;
        channel_.try_receive([&out](boost::system::error_code ec, std::optional<T> value) {
            if (!ec) out = std::move(value);
        });
        return out;
    }

    // Wakes every waiting sender (false) and receiver (none); messages still
    // buffered are dropped.
    void close() { channel_.close(); }

    bool is_open() const { return channel_.is_open(); }

private:
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<T>)>
        channel_;
};

}  // namespace tavrin::async
