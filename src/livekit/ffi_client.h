// Requests to the SDK and the events it sends back. The SDK calls back on its
// own threads, concurrently, sometimes before a request has returned: the
// callback parses, hands the event over and returns at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/async/channel.h"
#include "lib/core/result.h"
#include "livekit/ffi_library.h"
#include "livekit_ffi.pb.h"

namespace tavrin::livekit::ffi {

namespace pb = ::livekit::proto;

// One handle the SDK gave us; dropped when this object ends.
class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(std::uint64_t id) : id_(id) {}
    ~OwnedHandle() { reset(); }
    OwnedHandle(OwnedHandle&& other) noexcept : id_(other.id_) { other.id_ = 0; }
    OwnedHandle& operator=(OwnedHandle&& other) noexcept {
        if (this != &other) {
            reset();
            id_ = other.id_;
            other.id_ = 0;
        }
        return *this;
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;

    std::uint64_t id() const { return id_; }
    explicit operator bool() const { return id_ != 0; }
    void reset();

private:
    std::uint64_t id_ = 0;
};

// Every FfiOwnedHandle inside a message, at any depth.
void collect_handles(const google::protobuf::Message& message, std::vector<std::uint64_t>& out);
// The `async_id` of a callback event, if the event is one.
std::optional<std::uint64_t> callback_async_id(const pb::FfiEvent& event);

// Receives the events of one room on the SDK's threads. Must not block; the
// handles inside the event are dropped after it returns.
class RoomEventSink {
public:
    virtual ~RoomEventSink() = default;
    virtual void on_room_event(const pb::RoomEvent& event) = 0;
};

class Client;

// A request's callback, awaited by one task. Dropping it unclaims the
// callback; its handles are then dropped when it arrives.
class PendingCallback {
public:
    PendingCallback(Client& client, std::uint64_t async_id);
    ~PendingCallback();
    PendingCallback(const PendingCallback&) = delete;
    PendingCallback& operator=(const PendingCallback&) = delete;

    std::uint64_t async_id() const { return async_id_; }
    // The callback event; none when the client went away.
    async::Task<std::optional<pb::FfiEvent>> wait();

private:
    friend class Client;
    Client& client_;
    std::uint64_t async_id_;
    std::shared_ptr<async::Channel<pb::FfiEvent>> channel_;
};

class Client {
public:
    // Loads and initializes the SDK once per process; later calls return the
    // same client (or the same load error).
    static Result<Client*> instance();

    // Sends one request and parses its response. Callers check sizes and
    // handles first: a bad request aborts the process inside the SDK.
    Result<pb::FfiResponse> request(const pb::FfiRequest& request);

    // Registers for a callback before the request that will cause it.
    std::unique_ptr<PendingCallback> expect_callback();

    void route_room(std::uint64_t room_handle, std::weak_ptr<RoomEventSink> sink);
    void unroute_room(std::uint64_t room_handle);

    void drop_handle(std::uint64_t handle);

    // The last warning or error the SDK logged (redacted), for error texts:
    // failed requests carry their reason only in the SDK's log.
    std::string last_sdk_problem() const;

    // Entry point of the SDK's callback.
    void on_event(const std::uint8_t* data, std::size_t len);

private:
    explicit Client(LibraryApi api) : api_(api) {}
    friend class PendingCallback;

    void on_logs(const pb::LogBatch& logs);
    void drop_all(const google::protobuf::Message& message);

    LibraryApi api_;
    mutable std::mutex mutex_;
    std::uint64_t next_async_id_ = 1;
    std::map<std::uint64_t, std::shared_ptr<async::Channel<pb::FfiEvent>>> pending_;
    std::map<std::uint64_t, std::weak_ptr<RoomEventSink>> rooms_;
    std::string last_problem_;
};

}  // namespace tavrin::livekit::ffi
