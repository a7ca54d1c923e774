// The test media server (tests/peers/livekit-server) as a child process:
// commands go to its stdin, its events (JSON lines) are collected from stdout.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrin::testing {

class PeerServer {
public:
    // Starts node on the server script, listening on `host`; empty on failure.
    // With `ivf_prefix` the VP8 frames each session publishes are recorded.
    static std::unique_ptr<PeerServer> start(const std::string& host, std::string& error,
                                             const std::string& ivf_prefix = "");
    ~PeerServer();

    std::uint16_t port() const { return port_; }
    void command(const nlohmann::json& cmd);

    // The first event (from `from` on) that matches; none when the server
    // stays silent for a generous while (a broken peer fails, never hangs).
    std::optional<nlohmann::json> wait_for(const std::function<bool(const nlohmann::json&)>& match,
                                           std::size_t from = 0);
    std::optional<nlohmann::json> wait_for_event(const std::string& ev, std::size_t from = 0);
    // Number of events so far: a mark for later waits.
    std::size_t mark();
    std::vector<nlohmann::json> events();
    // Stops the server's process (true) or lets it go on (false): a media
    // server that answers nothing at all.
    void freeze(bool frozen);

private:
    PeerServer() = default;
    void read_loop();

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::uint16_t port_ = 0;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<nlohmann::json> events_;
    bool ended_ = false;
};

}  // namespace tavrin::testing
