// The push channel's WebSocket: ws:// for loopback, wss:// over TLS with the
// system's root certificates, SNI and a host name check.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "lib/async/runtime.h"
#include "lib/core/result.h"

namespace tavrin::push {

// The largest message kept. Frames of the push channel are a few kilobytes;
// a longer message is read to its end without being stored.
inline constexpr std::size_t kMaxFrameBytes = std::size_t{1} << 20;
// Messages read ahead of the loop; reading pauses while this many wait.
inline constexpr std::size_t kInboxCapacity = 8;

// One thing read from the socket.
struct SocketItem {
    enum class Kind { Text, Binary, Oversized, Ping, Pong, Close, End, Error };
    Kind kind = Kind::End;
    std::string data;        // Text, Binary; Error: the error's text
    std::uint16_t code = 0;  // Close: the server's code, 1006 when it gave none
    std::size_t size = 0;    // Oversized: the message's length in bytes
};

class PushSocket {
public:
    virtual ~PushSocket() = default;
    virtual async::Task<Status> send_text(std::string text) = 0;
    virtual async::Task<Status> ping() = 0;
    // Reads until the socket ends, at most kInboxCapacity messages ahead of
    // `take`; `on_ready` runs on the connection's strand after each item
    // queued. A received ping is answered with its payload.
    virtual void start_reading(std::function<void()> on_ready) = 0;
    // The oldest item read and not yet taken; on the connection's strand.
    virtual std::optional<SocketItem> take() = 0;
    // Drops the connection without a close frame; no item follows.
    virtual void release() = 0;
};

// Blocking name resolution, as getaddrinfo does it.
using NameResolver = std::function<Result<std::vector<boost::asio::ip::tcp::endpoint>>(const std::string& host,
                                                                                        const std::string& port)>;
Result<std::vector<boost::asio::ip::tcp::endpoint>> resolve_with_system(const std::string& host, const std::string& port);

struct ConnectOptions {
    std::string url;  // ws:// or wss://, query included
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::steady_clock::duration timeout = std::chrono::seconds(15);
    std::size_t max_frame_bytes = kMaxFrameBytes;
    NameResolver resolve = resolve_with_system;
};

struct ConnectFailure {
    bool timed_out = false;
    Error cause{""};
};

// Connects on the calling task's executor (keep it a strand). Name
// resolution, TCP, TLS and the upgrade together within `timeout`; a refused
// upgrade is a failure.
async::Task<std::variant<std::shared_ptr<PushSocket>, ConnectFailure>> connect_push_socket(ConnectOptions options);

}  // namespace tavrin::push
