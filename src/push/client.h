// The push-channel client: one WebSocket to the platform's coordinator per
// signed-in device, with subscription, presence, silence watch, reconnects
// with back-off, the close-code policy, the outgoing queue and the lesson
// session cache.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "auth/auth_service.h"
#include "push/frames.h"
#include "push/incoming.h"
#include "lib/async/mutex.h"
#include "lib/async/task_handle.h"
#include "lib/core/uuid.h"
#include "push/device_id.h"
#include "shell/event_sink.h"

namespace tavrin::push {

// The loop's time rules; tests shrink them.
struct PushTimings {
    std::chrono::milliseconds connect_timeout{15'000};
    std::chrono::milliseconds presence_every{20'000};
    std::chrono::milliseconds read_wait{20'000};      // a ping goes out after this much silence
    std::chrono::milliseconds dead_after{60'000};     // silence that ends the connection
    std::chrono::milliseconds stable_after{60'000};   // a connection this long resets the back-off
    std::chrono::milliseconds backoff_start{1'000};
    std::chrono::milliseconds backoff_max{30'000};
};

// Bounded queue of messages for the coordinator; producers never wait.
class OutgoingQueue {
public:
    explicit OutgoingQueue(std::size_t capacity) : capacity_(capacity) {}
    // False when full: the message is refused.
    bool try_send(ClientMsg msg);
    std::optional<ClientMsg> try_receive();
    // Called after each accepted message (the running connection's wake-up).
    void set_waker(std::function<void()> waker);

private:
    std::mutex mutex_;
    std::deque<ClientMsg> items_;
    std::size_t capacity_;
    std::function<void()> waker_;
};

class CoordinatorClient {
public:
    static constexpr std::size_t kQueueCapacity = 8;

    // `events` must outlive the client.
    CoordinatorClient(shell::EventSink& events, std::string ws_url, std::shared_ptr<auth::AuthService> auth,
                      std::shared_ptr<DeviceIdState> device_ids, Uuid device_id, PushTimings timings = {});

    // Starts the push loop unless one is running or the client was ended; a
    // finished loop is resumed.
    static async::Task<void> start(std::shared_ptr<CoordinatorClient> self);
    // Aborts the loop at its current wait: no event, no log line, no close frame.
    async::Task<void> stop();

    // Like stop, then waits until the task has ended; no loop starts after
    // it. Never on a runtime thread; for the application's own end.
    void end_blocking();

    // A loop was started and ended on its own (after a close with 4403).
    bool loop_ended_by_itself() const;

    // Enqueue without waiting; false when the queue is full.
    bool try_enqueue(ClientMsg msg) { return outgoing_tx->try_send(std::move(msg)); }

    shell::EventSink& events;
    const std::string ws_url;
    const std::shared_ptr<auth::AuthService> auth;
    const std::shared_ptr<DeviceIdState> device_ids;
    const SharedSessions sessions;
    const std::shared_ptr<OutgoingQueue> outgoing_tx;
    async::AsyncMutex outgoing_rx;  // held by the loop for each connection
    const Uuid device_id;
    const PushTimings timings;

private:
    mutable std::mutex loop_mutex_;  // held for bookkeeping only, never across a wait
    std::optional<async::TaskHandle> loop_task_;
    bool ended_ = false;
};

// The task body: ends after a close with 4403, or when aborted.
async::Task<void> run_push_loop(std::shared_ptr<CoordinatorClient> client);

// ws_url + "?token=" + encoded token + "&deviceId=" + id.
std::string push_connect_url(std::string_view ws_url, std::string_view token, const Uuid& device_id);
// The URL with the token's value replaced by "…".
std::string redact_token_in_url(std::string_view url);

// The platform revoked the device: forget its pairing everywhere.
async::Task<void> clear_device_pairing(DeviceIdState& ids, const auth::StorePtr& store);

}  // namespace tavrin::push
