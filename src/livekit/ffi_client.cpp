/*
 * Sends typed requests through the SDK's C functions and sorts the events that come back. The
 * direct response is parsed at once; a later result arrives as an event whose async_id leads to
 * the waiting PendingCallback. Room events go to the sink routed for their room handle, and log
 * batches and panics go to the program's log. One mutex guards the tables of waiters and sinks,
 * and it is released before a sink or channel is called. Handles in room events, and in callbacks
 * that nobody takes, are dropped here.
 */
#include "livekit/ffi_client.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/reflection.h>

#include "lib/http/redact.h"
#include "lib/log/log.h"
#include "lib/settings/platform_api.h"

namespace tavrin::livekit::ffi {

namespace {

constexpr std::string_view kTarget = "tavrin_desktop_lib::livekit";
// The SDK's own lines stay outside the program's target: the default filter
// then keeps its debug chatter out of the log.
constexpr std::string_view kSdkTarget = "livekit_sdk";

// The SDK's callback has no user data: it reaches the one client through this
// process-wide pointer, set once before initialize and never cleared.
Client* g_client = nullptr;

void sdk_callback(const std::uint8_t* data, std::size_t len) {
    if (g_client) g_client->on_event(data, len);
}

log::Level to_level(pb::LogLevel level) {
    switch (level) {
        case pb::LOG_ERROR: return log::Level::Error;
        case pb::LOG_WARN: return log::Level::Warn;
        case pb::LOG_INFO: return log::Level::Info;
        case pb::LOG_DEBUG: return log::Level::Debug;
        default: return log::Level::Trace;
    }
}

}  // namespace

void OwnedHandle::reset() {
    // Zero marks an empty or moved-from object. Clearing the id below makes a second reset
    // harmless.
    if (id_ == 0) return;
    if (auto client = Client::instance()) (*client)->drop_handle(id_);
    id_ = 0;
}

// Walks the message by reflection, so it needs no list of message types. An owned handle ends its
// branch, and ListFields yields only fields that are set, so absent submessages are not entered.
void collect_handles(const google::protobuf::Message& message, std::vector<std::uint64_t>& out) {
    if (auto* handle = dynamic_cast<const pb::FfiOwnedHandle*>(&message)) {
        if (handle->id() != 0) out.push_back(handle->id());
        return;
    }
    const auto* reflection = message.GetReflection();
    std::vector<const google::protobuf::FieldDescriptor*> fields;
    reflection->ListFields(message, &fields);
    for (const auto* field : fields) {
        if (field->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE) continue;
        if (field->is_repeated()) {
            for (int i = 0; i < reflection->FieldSize(message, field); ++i) {
                collect_handles(reflection->GetRepeatedMessage(message, field, i), out);
            }
        } else {
            collect_handles(reflection->GetMessage(message, field), out);
        }
    }
}

// Looks up the field by name in whichever message the event's oneof holds. An event without a
// singular uint64 async_id gives none.
std::optional<std::uint64_t> callback_async_id(const pb::FfiEvent& event) {
    const auto* oneof = event.GetDescriptor()->FindOneofByName("message");
    const auto* reflection = event.GetReflection();
    const auto* which = reflection->GetOneofFieldDescriptor(event, oneof);
    if (!which || which->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE) return std::nullopt;
    const auto& inner = reflection->GetMessage(event, which);
    const auto* id = inner.GetDescriptor()->FindFieldByName("async_id");
    if (!id || id->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_UINT64 || id->is_repeated()) {
        return std::nullopt;
    }
    // Ids handed out by expect_callback() start at 1, so a 0 read here matches no waiter.
    return inner.GetReflection()->GetUInt64(inner, id);
}

Result<Client*> Client::instance() {
    // A static local is initialized once even when several threads call first; the others wait for
    // it. A failed load is kept as well, so it is not tried again.
    static const Result<Client*> client = []() -> Result<Client*> {
        auto api = load_library(library_dirs());
        if (!api) return api.error();
        // Never destroyed: the SDK's threads may call back until the process ends.
        static Client* created = new Client(*api);  // NOLINT: lives for the process
        g_client = created;
        // Callbacks that arrive during this call must use g_client: instance() would wait for the
        // very initializer that is still running.
        api->initialize(&sdk_callback, true, "cpp", std::string(app_version()).c_str());
        log::debug(kTarget, "LiveKit SDK loaded");
        return created;
    }();
    return client;
}

Result<pb::FfiResponse> Client::request(const pb::FfiRequest& request) {
    std::string bytes;
    if (!request.SerializeToString(&bytes)) return Error("cannot encode the SDK request");
    const std::uint8_t* response = nullptr;
    std::size_t response_len = 0;
    std::uint64_t handle = api_.request(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                                        &response, &response_len);
    if (handle == 0) {
        std::string reason = last_sdk_problem();
        return Error("SDK request failed" + (reason.empty() ? std::string() : ": " + reason));
    }
    pb::FfiResponse parsed;
    bool ok = parsed.ParsePartialFromArray(response, static_cast<int>(response_len));
    // The response has been parsed into its own object by now, so its handle can go, whether or
    // not the parse succeeded.
    api_.drop_handle(handle);
    if (!ok) return Error("cannot decode the SDK response");
    return parsed;
}

std::unique_ptr<PendingCallback> Client::expect_callback() {
    std::uint64_t id;
    {
        // The lock ends before the constructor below runs, because that takes the same
        // non-recursive mutex.
        std::lock_guard lock(mutex_);
        id = next_async_id_++;
    }
    return std::make_unique<PendingCallback>(*this, id);
}

PendingCallback::PendingCallback(Client& client, std::uint64_t async_id)
    : client_(client), async_id_(async_id), channel_(std::make_shared<async::Channel<pb::FfiEvent>>(1)) {
    std::lock_guard lock(client_.mutex_);
    client_.pending_[async_id_] = channel_;
}

// The entry is removed first: an event that arrives later finds no waiter, and on_event() drops
// its handles.
PendingCallback::~PendingCallback() {
    {
        std::lock_guard lock(client_.mutex_);
        client_.pending_.erase(async_id_);
    }
    // A callback that came but was never taken still owns handles.
    while (auto event = channel_->try_receive()) client_.drop_all(*event);
}

async::Task<std::optional<pb::FfiEvent>> PendingCallback::wait() {
    co_return co_await channel_->receive();
}

// The weak pointer does not keep the sink alive. Routing the same handle again replaces the
// earlier sink.
void Client::route_room(std::uint64_t room_handle, std::weak_ptr<RoomEventSink> sink) {
    std::lock_guard lock(mutex_);
    rooms_[room_handle] = std::move(sink);
}

void Client::unroute_room(std::uint64_t room_handle) {
    std::lock_guard lock(mutex_);
    rooms_.erase(room_handle);
}

void Client::drop_handle(std::uint64_t handle) {
    if (handle != 0 && !api_.drop_handle(handle)) {
        log::debug(kTarget, "SDK handle already gone", {{"handle", handle}});
    }
}

void Client::drop_all(const google::protobuf::Message& message) {
    std::vector<std::uint64_t> handles;
    collect_handles(message, handles);
    for (auto id : handles) drop_handle(id);
}

std::string Client::last_sdk_problem() const {
    std::lock_guard lock(mutex_);
    return last_problem_;
}

void Client::on_logs(const pb::LogBatch& logs) {
    for (const auto& record : logs.records()) {
        auto level = to_level(record.level());
        // Stored before the log filter is asked, so error texts get their reason even when the
        // SDK's target is silenced.
        if (level >= log::Level::Warn) {
            std::lock_guard lock(mutex_);
            last_problem_ = http::redact_secrets(record.message());
        }
        if (!log::enabled(level, kSdkTarget)) continue;
        log::write(level, kSdkTarget, http::redact_secrets(record.message()), {{"module", record.target()}});
    }
}

void Client::on_event(const std::uint8_t* data, std::size_t len) {
    pb::FfiEvent event;
    if (!event.ParsePartialFromArray(data, static_cast<int>(len))) {
        log::warn(kTarget, "undecodable SDK event", {{"bytes", len}});
        return;
    }
    switch (event.message_case()) {
        case pb::FfiEvent::kLogs:
            on_logs(event.logs());
            return;
        case pb::FfiEvent::kPanic:
            log::error(kTarget, "LiveKit SDK panicked", {{"message", http::redact_secrets(event.panic().message())}});
            return;
        case pb::FfiEvent::kRoomEvent: {
            const auto& room_event = event.room_event();
            std::shared_ptr<RoomEventSink> sink;
            {
                std::lock_guard lock(mutex_);
                auto it = rooms_.find(room_event.room_handle());
                // lock() keeps the sink alive through the call, which happens outside the mutex so
                // that the sink may route or unroute rooms itself. A sink that is gone is skipped,
                // yet the handles are still dropped.
                if (it != rooms_.end()) sink = it->second.lock();
            }
            if (sink) sink->on_room_event(room_event);
            drop_all(room_event);
            // A republished publication comes as a bare id, not an owned handle.
            if (room_event.has_local_track_republished()) {
                drop_handle(room_event.local_track_republished().publication_handle());
            }
            return;
        }
        default:
            break;
    }
    if (auto id = callback_async_id(event)) {
        std::shared_ptr<async::Channel<pb::FfiEvent>> channel;
        {
            std::lock_guard lock(mutex_);
            auto it = pending_.find(*id);
            if (it != pending_.end()) {
                channel = it->second;
                // Removing the entry makes each id good for one answer: once 7 has been delivered,
                // another event with async_id 7 falls through to drop_all().
                pending_.erase(it);
            }
        }
        if (channel) {
            // From here the handles belong to whoever takes the event from the channel, so
            // drop_all() must not run.
            if (channel->try_send(event)) return;
        }
    }
    // Nobody waits for this one (track and stream events, abandoned callbacks).
    drop_all(event);
}

}  // namespace tavrin::livekit::ffi
