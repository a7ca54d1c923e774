// The push channel's WebSocket: ws:// for loopback, wss:// over TLS with the
// system's root certificates, SNI and a host name check.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/async/runtime.h"
#include "lib/core/result.h"

namespace tavrin::push {

// One thing read from the socket.
struct SocketItem {
    enum class Kind { Text, Binary, Ping, Pong, Close, End, Error };
    Kind kind = Kind::End;
    std::string data;        // Text, Binary; Error: the error's text
    std::uint16_t code = 0;  // Close: the server's code, 1006 when it gave none
};

class PushSocket {
public:
    virtual ~PushSocket() = default;
    virtual async::Task<Status> send_text(std::string text) = 0;
    virtual async::Task<Status> ping() = 0;
    // Reads until the socket ends; each item reaches `on_item` on the
    // connection's strand. A received ping is answered with its payload.
    virtual void start_reading(std::function<void(SocketItem)> on_item) = 0;
    // Drops the connection without a close frame; no item follows.
    virtual void release() = 0;
};

struct ConnectOptions {
    std::string url;  // ws:// or wss://, query included
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::steady_clock::duration timeout = std::chrono::seconds(15);
};

struct ConnectFailure {
    bool timed_out = false;
    Error cause{""};
};

// Connects on the calling task's executor (keep it a strand). TCP, TLS and
// the upgrade together within `timeout`; a refused upgrade is a failure.
async::Task<std::variant<std::shared_ptr<PushSocket>, ConnectFailure>> connect_push_socket(ConnectOptions options);

}  // namespace tavrin::push
