/*
 * Carries out the room interface through requests to the SDK. An operation with an asynchronous
 * answer registers a callback, sends its request with that callback's id and then awaits the
 * event. Room events take a second path: they arrive on the SDK's threads in on_room_event, which
 * updates the room's state and pushes to the queue that next_event reads. Connecting creates the
 * room first and then calls start(), which sets the route before asking for events. SDK handles
 * are held in OwnedHandle objects, so error returns drop them too.
 */
#include "livekit/ffi_room.h"

#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "lib/http/redact.h"
#include "lib/log/log.h"
#include "livekit/event_queue.h"
#include "livekit/ffi_client.h"
#include "livekit/ffi_publish.h"

namespace tavrin::livekit::ffi {

namespace {

constexpr std::string_view kTarget = "tavrin_desktop_lib::livekit";

ConnectionState from_pb(pb::ConnectionState state) {
    switch (state) {
        case pb::CONN_CONNECTED: return ConnectionState::Connected;
        case pb::CONN_RECONNECTING: return ConnectionState::Reconnecting;
        // Any state other than the two above counts as disconnected.
        default: return ConnectionState::Disconnected;
    }
}

DisconnectReason from_pb(pb::DisconnectReason reason) {
    int value = static_cast<int>(reason);
    // AgentError is taken as the last value, so a reason added to the SDK's enum after it becomes
    // Unknown until both this bound and our enum grow.
    if (value < 0 || value > static_cast<int>(DisconnectReason::AgentError)) return DisconnectReason::Unknown;
    return static_cast<DisconnectReason>(value);  // same order as the SDK's enum
}

TrackSource from_pb(pb::TrackSource source) {
    switch (source) {
        case pb::SOURCE_CAMERA: return TrackSource::Camera;
        case pb::SOURCE_MICROPHONE: return TrackSource::Microphone;
        case pb::SOURCE_SCREENSHARE: return TrackSource::Screenshare;
        case pb::SOURCE_SCREENSHARE_AUDIO: return TrackSource::ScreenshareAudio;
        default: return TrackSource::Unknown;
    }
}

TrackPublication from_pb(const pb::TrackPublicationInfo& info) {
    return TrackPublication{info.sid(), info.name(), from_pb(info.source()), info.mime_type(), info.simulcasted()};
}

// Awaits the callback of a request sent with `pending`'s id.
async::Task<Result<pb::FfiEvent>> await_callback(PendingCallback& pending) {
    // `pending` is a reference: the caller must keep it alive until this task ends, as the callers
    // here do with a local.
    auto event = co_await pending.wait();
    if (!event) co_return Error("the LiveKit SDK went away");
    co_return std::move(*event);
}

// Owns one native source of a fixed size. `handle_` is a member, so it is dropped only after the
// destructor's body has run and can still be used for the last frame sent there.
class FfiVideoSource final : public VideoSource {
public:
    FfiVideoSource(Client& client, OwnedHandle handle, std::uint32_t width, std::uint32_t height)
        : client_(client), handle_(std::move(handle)), width_(width), height_(height) {}

    // Until its first captured frame the library feeds a source black frames
    // from a task of its own, and that task holds the source and a full-size
    // picture: a source let go before any frame (a publish that failed when
    // the connection dropped) would live, and wake ten times a second, for
    // the rest of the process. One black frame, what such a track showed
    // anyway, ends the task.
    ~FfiVideoSource() override {
        // A frame that got through has already ended the library's task. The flag guards no other
        // data, so relaxed order is enough.
        if (captured_.load(std::memory_order_relaxed)) return;
        if (Status ended = capture_black_frame(); !ended) {
            log::warn(kTarget, "unused video source kept by the library", {{"error", ended.error().text()}});
        }
    }
    FfiVideoSource(const FfiVideoSource&) = delete;
    FfiVideoSource& operator=(const FfiVideoSource&) = delete;

    Status capture_frame(const I420View& frame, std::int64_t timestamp_us) override {
        if (auto ok = check_i420(frame); !ok) return ok;
        // Rounds up, because an odd last row still needs its chroma: 1081 rows of luma go with 541
        // rows of chroma, 1080 with 540.
        const std::uint32_t chroma_h = (frame.height + 1) / 2;
        pb::FfiRequest request;
        auto* capture = request.mutable_capture_video_frame();
        capture->set_source_handle(handle_.id());
        capture->set_timestamp_us(timestamp_us);
        capture->set_rotation(pb::VIDEO_ROTATION_0);
        auto* buffer = capture->mutable_buffer();
        buffer->set_type(pb::I420);
        buffer->set_width(frame.width);
        buffer->set_height(frame.height);
        // The message carries addresses, not samples, so the planes must stay in place until the
        // request has returned.
        buffer->set_data_ptr(reinterpret_cast<std::uintptr_t>(frame.y));
        auto add = [&](const std::uint8_t* data, std::uint32_t stride, std::uint32_t rows) {
            auto* c = buffer->add_components();
            c->set_data_ptr(reinterpret_cast<std::uintptr_t>(data));
            c->set_stride(stride);
            // Counts the padding at the end of the rows: the size comes from the stride, not from
            // the visible width.
            c->set_size(stride * rows);
        };
        add(frame.y, frame.stride_y, frame.height);
        add(frame.u, frame.stride_u, chroma_h);
        add(frame.v, frame.stride_v, chroma_h);
        auto response = client_.request(request);
        if (!response) return context("frame capture failed: ", response.error());
        // Set only on success; after a failed attempt the destructor still has to send its black
        // frame.
        captured_.store(true, std::memory_order_relaxed);
        return {};
    }
    std::uint32_t width() const override { return width_; }
    std::uint32_t height() const override { return height_; }
    std::uint64_t handle() const { return handle_.id(); }

private:
    // Runs from the destructor, where an exception must not escape; running out of memory
    // therefore becomes an error to be logged.
    Status capture_black_frame() noexcept {
        try {
            const std::uint32_t chroma_w = (width_ + 1) / 2;
            const std::uint32_t chroma_h = (height_ + 1) / 2;
            const std::vector<std::uint8_t> luma(std::size_t{width_} * height_, 0);
            // Black in I420 is luma 0 with both chroma planes at their neutral 128, which is why
            // one buffer can serve as U and V. A 5x3 source needs 15 luma bytes and 3 * 2 = 6
            // chroma bytes.
            const std::vector<std::uint8_t> chroma(std::size_t{chroma_w} * chroma_h, 128);
            return capture_frame({width_, height_, luma.data(), chroma.data(), chroma.data(), width_, chroma_w, chroma_w},
                                 0);
        } catch (const std::bad_alloc&) {
            return Error("no memory for a black frame");
        }
    }

    Client& client_;
    OwnedHandle handle_;
    std::uint32_t width_;
    std::uint32_t height_;
    std::atomic<bool> captured_{false};
};

// What must live as long as a published track. Letting an entry go drops both handles and, if this
// was the last owner, the source, whose destructor may itself send a request.
struct LocalPublication {
    TrackPublication info;
    OwnedHandle track;
    OwnedHandle publication;
    std::shared_ptr<VideoSource> source;  // kept alive while published
};

// Shared between the tasks that call it and the SDK's threads. `mutex_` guards `sid_` and
// `publications_`; `state_` and `closed_` are atomics and are read without it. It has to be owned
// by a shared_ptr, since start() hands out a weak pointer to it.
class FfiRoom final : public Room, public RoomEventSink, public std::enable_shared_from_this<FfiRoom> {
public:
    FfiRoom(Client& client, OwnedHandle room, OwnedHandle local, const pb::RoomInfo& info, std::string identity)
        : client_(client), room_(std::move(room)), local_(std::move(local)), sid_(info.sid()),
          name_(info.name()), identity_(std::move(identity)) {}

    ~FfiRoom() override {
        // The route goes first, and closing the queue then ends the stream for its reader.
        client_.unroute_room(room_.id());
        queue_.close();
    }

    // Routes events here and tells the SDK to start sending them.
    Status start() {
        // Has to precede the request below, as events may come as soon as the SDK is told we are
        // ready. It cannot move into the constructor, where weak_from_this() is still empty.
        client_.route_room(room_.id(), weak_from_this());
        // Queued before events are asked for, so that Connected is the first thing a reader gets.
        queue_.push(Connected{});
        pb::FfiRequest request;
        request.mutable_ready_for_room_event()->set_room_handle(room_.id());
        auto response = client_.request(request);
        if (!response) return context("room events refused: ", response.error());
        return {};
    }

    async::Task<std::optional<RoomEvent>> next_event() override { return queue_.next(); }

    ConnectionState connection_state() const override { return state_.load(); }
    std::string sid() const override {
        // A kRoomSidChanged event can replace the sid on another thread; name and identity are
        // const and need no lock.
        std::lock_guard lock(mutex_);
        return sid_;
    }
    std::string name() const override { return name_; }
    std::string local_identity() const override { return identity_; }

    async::Task<Result<TrackPublication>> publish_video_track(std::shared_ptr<VideoSource> source,
                                                              std::string track_name,
                                                              TrackPublishOptions options) override {
        // The cast gives null both for a null source and for one of another kind, so one check
        // covers both. The raw pointer stays good because `source` lives in this coroutine until
        // it is moved into the entry.
        auto* native = dynamic_cast<FfiVideoSource*>(source.get());
        if (!native) co_return Error("video source is not a LiveKit source");
        if (closed_.load()) co_return Error("room is closed");

        pb::FfiRequest create;
        create.mutable_create_video_track()->set_name(track_name);
        create.mutable_create_video_track()->set_source_handle(native->handle());
        auto created = client_.request(create);
        if (!created) co_return context("video track not created: ", created.error());
        if (!created->has_create_video_track()) co_return Error("video track not created: unexpected response");
        // Owned from here on, so each failing return below drops the track.
        OwnedHandle track(created->create_video_track().track().handle().id());

        // Registered before sending, since the answer can arrive while the request call is still
        // running.
        auto pending = client_.expect_callback();
        pb::FfiRequest publish = publish_track_request(local_.id(), track.id(), pending->async_id(), options);
        auto sent = client_.request(publish);
        if (!sent) co_return context("publish failed: ", sent.error());

        auto event = co_await await_callback(*pending);
        if (!event) co_return context("publish failed: ", event.error());
        const auto& callback = event->publish_track();
        // The text comes from the library, so secrets are cut out before it reaches the caller.
        if (callback.has_error()) co_return Error("publish failed: " + http::redact_secrets(callback.error()));
        LocalPublication entry{from_pb(callback.publication().info()), std::move(track),
                               OwnedHandle(callback.publication().handle().id()), std::move(source)};
        // Copied now because the entry is moved into the map below.
        TrackPublication out = entry.info;
        {
            // Taken only after the co_await: a std::mutex must be unlocked by the thread that
            // locked it, and a suspended task may resume on another.
            std::lock_guard lock(mutex_);
            publications_[out.sid] = std::move(entry);
        }
        co_return out;
    }

    async::Task<Status> unpublish_track(std::string sid) override {
        if (closed_.load()) co_return Error("room is closed");
        auto pending = client_.expect_callback();
        pb::FfiRequest request;
        auto* req = request.mutable_unpublish_track();
        req->set_local_participant_handle(local_.id());
        req->set_track_sid(sid);
        req->set_stop_on_unpublish(true);
        req->set_request_async_id(pending->async_id());
        auto sent = client_.request(request);
        if (!sent) co_return context("unpublish failed: ", sent.error());
        auto event = co_await await_callback(*pending);
        if (!event) co_return context("unpublish failed: ", event.error());
        if (event->unpublish_track().has_error()) {
            co_return Error("unpublish failed: " + http::redact_secrets(event->unpublish_track().error()));
        }
        // Declared outside the locked block, so the handles and the source are let go after
        // `mutex_` is released.
        LocalPublication gone;
        {
            std::lock_guard lock(mutex_);
            auto it = publications_.find(sid);
            // The entry may be gone already: the kLocalTrackUnpublished event removes it too, and
            // either can come first.
            if (it != publications_.end()) {
                gone = std::move(it->second);
                publications_.erase(it);
            }
        }
        co_return Status{};
    }

    std::vector<TrackPublication> local_publications() const override {
        std::lock_guard lock(mutex_);
        std::vector<TrackPublication> out;
        for (const auto& [sid, entry] : publications_) out.push_back(entry.info);
        return out;
    }

    async::Task<Status> publish_data(std::vector<std::uint8_t> payload, DataKind kind,
                                     std::optional<std::string> topic) override {
        if (closed_.load()) co_return Error("room is closed");
        // Refused before anything is registered or sent, since an empty vector may have a null
        // data pointer.
        if (payload.empty()) co_return Error("data packet is empty");
        auto pending = client_.expect_callback();
        pb::FfiRequest request;
        auto* req = request.mutable_publish_data();
        req->set_local_participant_handle(local_.id());
        // The SDK copies the bytes during the call.
        req->set_data_ptr(reinterpret_cast<std::uintptr_t>(payload.data()));
        req->set_data_len(payload.size());
        req->set_reliable(kind == DataKind::Reliable);
        // Without a topic the field stays unset, which is not the same as an empty topic; the
        // receiving side makes the same distinction with has_topic().
        if (topic) req->set_topic(*topic);
        req->set_request_async_id(pending->async_id());
        auto sent = client_.request(request);
        if (!sent) co_return context("data not sent: ", sent.error());
        auto event = co_await await_callback(*pending);
        if (!event) co_return context("data not sent: ", event.error());
        if (event->publish_data().has_error()) {
            co_return Error("data not sent: " + http::redact_secrets(event->publish_data().error()));
        }
        co_return Status{};
    }

    // Success means only that the SDK took the request. How the reconnect goes is told by the
    // Reconnecting and Reconnected events.
    Status renew_media_connection() override {
        if (closed_.load()) return Error("room is closed");
        pb::FfiRequest request;
        auto* req = request.mutable_simulate_scenario();
        req->set_room_handle(room_.id());
        req->set_scenario(pb::SIMULATE_FULL_RECONNECT);
        // Nobody waits for the callback: the client drops what it carries.
        auto sent = client_.request(request);
        if (!sent) return context("media connection not renewed: ", sent.error());
        return {};
    }

    async::Task<void> close() override {
        // The exchange lets one caller through. A second close() returns at once, perhaps while
        // the first is still waiting for the SDK.
        if (closed_.exchange(true)) co_return;
        auto pending = client_.expect_callback();
        pb::FfiRequest request;
        request.mutable_disconnect()->set_room_handle(room_.id());
        request.mutable_disconnect()->set_request_async_id(pending->async_id());
        if (auto sent = client_.request(request); sent) {
            // The outcome does not matter: the room counts as closed whether or not the SDK
            // confirms it.
            auto done = co_await await_callback(*pending);
            (void)done;
        } else {
            log::warn(kTarget, "room disconnect request failed", {{"err", sent.error().text()}});
        }
        state_.store(ConnectionState::Disconnected);
        // Emptied by a swap so that the lock is held only briefly; the entries themselves end with
        // this coroutine, outside the lock.
        std::map<std::string, LocalPublication> gone;
        {
            std::lock_guard lock(mutex_);
            gone.swap(publications_);
        }
        // The SDK ends the stream with its own end-of-stream event; this
        // covers an SDK that has already forgotten the room.
        queue_.close();
    }

    // On the SDK's thread: copy what we need, never wait.
    void on_room_event(const pb::RoomEvent& event) override {
        // Where a case changes the state and also queues an event, the state comes first, so a
        // reader that takes the event does not find the older state.
        switch (event.message_case()) {
            case pb::RoomEvent::kConnectionStateChanged:
                // Queues nothing: the events for readers come from the separate messages handled
                // below.
                state_.store(from_pb(event.connection_state_changed().state()));
                break;
            case pb::RoomEvent::kReconnecting:
                state_.store(ConnectionState::Reconnecting);
                queue_.push(Reconnecting{});
                break;
            case pb::RoomEvent::kReconnected:
                state_.store(ConnectionState::Connected);
                queue_.push(Reconnected{});
                break;
            case pb::RoomEvent::kDisconnected:
                state_.store(ConnectionState::Disconnected);
                // The queue stays open here; kEos closes it, so events the SDK sends in between
                // still reach the reader.
                queue_.push(Disconnected{from_pb(event.disconnected().reason())});
                break;
            case pb::RoomEvent::kRoomSidChanged: {
                std::lock_guard lock(mutex_);
                sid_ = event.room_sid_changed().sid();
                break;
            }
            case pb::RoomEvent::kDataPacketReceived: {
                const auto& packet = event.data_packet_received();
                // Packets that carry no user data are not passed on.
                if (!packet.has_user()) break;
                const auto& buffer = packet.user().data().data();
                DataReceived received;
                // The bytes are in memory of the SDK whose handle is dropped after this call, so
                // they are copied. A packet without bytes is still delivered, with an empty
                // payload.
                if (buffer.data_len() > 0 && buffer.data_ptr() != 0) {
                    const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer.data_ptr());
                    received.payload.assign(bytes, bytes + buffer.data_len());
                }
                received.participant_identity = packet.participant_identity();
                if (packet.user().has_topic()) received.topic = packet.user().topic();
                // Any kind other than lossy is reported as reliable.
                received.kind = packet.kind() == pb::KIND_LOSSY ? DataKind::Lossy : DataKind::Reliable;
                queue_.push(std::move(received));
                break;
            }
            case pb::RoomEvent::kLocalTrackPublished:
                queue_.push(LocalTrackPublished{event.local_track_published().track_sid()});
                break;
            case pb::RoomEvent::kLocalTrackUnpublished: {
                // Kept in a local because it is needed twice: to erase the entry, then to be moved
                // into the event. Erasing a sid that unpublish_track has already removed does
                // nothing.
                std::string sid = event.local_track_unpublished().publication_sid();
                {
                    std::lock_guard lock(mutex_);
                    publications_.erase(sid);
                }
                queue_.push(LocalTrackUnpublished{std::move(sid)});
                break;
            }
            case pb::RoomEvent::kLocalTrackRepublished: {
                const auto& republished = event.local_track_republished();
                {
                    std::lock_guard lock(mutex_);
                    auto it = publications_.find(republished.previous_sid());
                    if (it != publications_.end()) {
                        // Moves the entry to its new sid: one stored under TR_a that is
                        // republished as TR_b keeps its handles and source but gets new info and a
                        // new key. It is moved out before the erase, which invalidates `it`.
                        auto entry = std::move(it->second);
                        publications_.erase(it);
                        entry.info = from_pb(republished.info());
                        publications_[entry.info.sid] = std::move(entry);
                    }
                }
                // Sent even if the old sid was not in the map.
                queue_.push(LocalTrackRepublished{republished.previous_sid(), republished.info().sid()});
                break;
            }
            case pb::RoomEvent::kEos:
                // Also covers a stream that ends without a Disconnected message.
                state_.store(ConnectionState::Disconnected);
                queue_.close();
                break;
            default:
                break;
        }
    }

private:
    Client& client_;
    // Members end in reverse order, so the publications with their track handles go before the
    // local participant's handle, and the room's handle goes last. Keep this order when adding
    // fields.
    OwnedHandle room_;
    OwnedHandle local_;
    mutable std::mutex mutex_;
    std::string sid_;
    const std::string name_;
    const std::string identity_;
    std::atomic<ConnectionState> state_{ConnectionState::Connected};
    std::atomic<bool> closed_{false};
    std::map<std::string, LocalPublication> publications_;
    RoomEventQueue queue_;
};

// Holds no state of its own: each call asks for the process-wide SDK client, and a load error
// comes back as that call's result.
class FfiRoomClient final : public RoomClient {
public:
    async::Task<Result<std::shared_ptr<Room>>> connect(std::string url, std::string token) override {
        auto client = Client::instance();
        if (!client) co_return client.error();
        // Checked before a callback is registered, so an empty value never reaches the SDK.
        if (url.empty()) co_return Error("room URL is empty");
        if (token.empty()) co_return Error("room token is empty");

        auto pending = (*client)->expect_callback();
        pb::FfiRequest request;
        auto* req = request.mutable_connect();
        req->set_url(url);
        req->set_token(token);
        req->mutable_options();  // the library's defaults
        req->set_request_async_id(pending->async_id());
        auto sent = (*client)->request(request);
        // The token is passed along so that this exact value is cut out too, should the library
        // repeat it in its error.
        if (!sent) co_return Error(http::redact_secrets(sent.error().text(), token));

        auto event = co_await await_callback(*pending);
        if (!event) co_return event.error();
        const auto& callback = event->connect();
        if (callback.has_error()) co_return Error(http::redact_secrets(callback.error(), token));

        const auto& result = callback.result();
        // Remote participants and their publications are not ours to keep.
        for (const auto& participant : result.participants()) {
            std::vector<std::uint64_t> handles;
            // Handles can sit at any depth of the message, so they are gathered by walking it; one
            // left out would never be dropped. The room's and the local participant's handles are
            // not among these and go to the FfiRoom below.
            collect_handles(participant, handles);
            for (auto id : handles) (*client)->drop_handle(id);
        }
        auto room = std::make_shared<FfiRoom>(**client, OwnedHandle(result.room().handle().id()),
                                              OwnedHandle(result.local_participant().handle().id()),
                                              result.room().info(),
                                              result.local_participant().info().identity());
        // On failure the room is destroyed on return, which removes its route and drops both
        // handles.
        if (auto started = room->start(); !started) co_return started.error();
        log::info(kTarget, "room connected", {{"room", log::cut_id(room->name())}, {"sid", log::cut_id(room->sid())}});
        co_return std::shared_ptr<Room>(std::move(room));
    }

    Result<std::shared_ptr<VideoSource>> create_screen_source(std::uint32_t width, std::uint32_t height) override {
        auto client = Client::instance();
        if (!client) return client.error();
        // A size of zero must stop here, since the SDK aborts the process on a bad request.
        if (width == 0 || height == 0) return Error("video source size is empty");
        pb::FfiRequest request;
        auto* req = request.mutable_new_video_source();
        req->set_type(pb::VIDEO_SOURCE_NATIVE);
        req->mutable_resolution()->set_width(width);
        req->mutable_resolution()->set_height(height);
        req->set_is_screencast(true);
        auto response = (*client)->request(request);
        if (!response) return context("video source not created: ", response.error());
        if (!response->has_new_video_source()) return Error("video source not created: unexpected response");
        // Owned before the source object is made, so the handle is dropped even if that allocation
        // fails.
        OwnedHandle handle(response->new_video_source().source().handle().id());
        return std::shared_ptr<VideoSource>(
            std::make_shared<FfiVideoSource>(**client, std::move(handle), width, height));
    }
};

}  // namespace

// Each call gives a separate object, but they all work through the same SDK client.
std::unique_ptr<RoomClient> make_room_client() { return std::make_unique<FfiRoomClient>(); }

}  // namespace tavrin::livekit::ffi
