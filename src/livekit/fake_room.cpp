/*
 * Stands in for the room library with objects in memory: calls are recorded, and room changes
 * become events in a queue that next_event reads. Each object guards its records with its own
 * mutex and hands them out as copies, so a test can look at them while other threads go on
 * calling. Events are pushed after the mutex is released. A room starts with Connected in its
 * queue, and both ways of ending it push Disconnected before closing the queue, so a reader sees
 * the reason first and then the end. The client keeps a shared pointer to the rooms and sources it
 * hands out, which lets a test drive them afterwards.
 */
#include "livekit/fake_room.h"

namespace tavrin::livekit {

Status FakeVideoSource::capture_frame(const I420View& frame, std::int64_t timestamp_us) {
    if (auto ok = check_i420(frame); !ok) return ok;
    std::lock_guard lock(mutex_);
    // Keeps single samples and no plane pointers, so the caller may reuse its buffers after the
    // call. The check has to come first: for a height of 0, `height - 1` would wrap. With stride
    // 640 and height 480 the last row starts at y[640 * 479] = y[306560].
    frames_.push_back({frame.width, frame.height, timestamp_us, frame.y[0], frame.u[0], frame.v[0],
                       frame.y[std::size_t{frame.stride_y} * (frame.height - 1)], frame.stride_y, frame.stride_u,
                       frame.stride_v});
    return {};
}

std::vector<FakeVideoSource::Captured> FakeVideoSource::frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

FakeRoom::FakeRoom(std::string name, std::string sid, std::string identity)
    : name_(std::move(name)), sid_(std::move(sid)), identity_(std::move(identity)) {
    queue_.push(Connected{});
}

// Queues the event alone: a Disconnected pushed here leaves connection_state() as it was.
void FakeRoom::push_event(RoomEvent event) { queue_.push(std::move(event)); }

void FakeRoom::server_disconnect(DisconnectReason reason) {
    // The state changes before the event is queued, so a reader woken by Disconnected already sees
    // it. `closed_` stays false: closed() tells only of close().
    set_connection_state(ConnectionState::Disconnected);
    queue_.push(Disconnected{reason});
    queue_.close();
}

void FakeRoom::set_connection_state(ConnectionState state) {
    std::lock_guard lock(mutex_);
    state_ = state;
}

void FakeRoom::fail_next_publish(std::string text) {
    std::lock_guard lock(mutex_);
    publish_failure_ = std::move(text);
}

void FakeRoom::fail_next_data(std::string text) {
    std::lock_guard lock(mutex_);
    data_failure_ = std::move(text);
}

std::vector<FakeRoom::SentData> FakeRoom::sent_data() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

std::vector<TrackPublishOptions> FakeRoom::publish_requests() const {
    std::lock_guard lock(mutex_);
    return publish_requests_;
}

std::vector<std::string> FakeRoom::unpublished() const {
    std::lock_guard lock(mutex_);
    return unpublished_;
}

bool FakeRoom::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

async::Task<std::optional<RoomEvent>> FakeRoom::next_event() { return queue_.next(); }

ConnectionState FakeRoom::connection_state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

async::Task<Result<TrackPublication>> FakeRoom::publish_video_track(std::shared_ptr<VideoSource> source,
                                                                    std::string track_name,
                                                                    TrackPublishOptions options) {
    std::string sid;
    TrackPublication publication;
    {
        std::lock_guard lock(mutex_);
        // Recorded ahead of the checks, so publish_requests() also holds the refused attempts.
        publish_requests_.push_back(options);
        if (closed_) co_return Error("room is closed");
        if (!source) co_return Error("publish failed: no video source");
        if (publish_failure_) {
            std::string text = std::move(*publish_failure_);
            // A moved-from optional still holds a value; without the reset every later publish
            // would fail too.
            publish_failure_.reset();
            co_return Error(std::move(text));
        }
        // Counts successful publishes only: TR_fake1, then TR_fake2, with no gap for a failed one.
        sid = "TR_fake" + std::to_string(next_track_++);
        publication = TrackPublication{sid, std::move(track_name), options.source, "video/VP8", options.simulcast};
        publications_[sid] = publication;
    }
    queue_.push(LocalTrackPublished{sid});
    co_return publication;
}

async::Task<Status> FakeRoom::unpublish_track(std::string sid) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) co_return Error("room is closed");
        // Noted before the lookup, so an unknown or repeated sid shows up in unpublished() as
        // well.
        unpublished_.push_back(sid);
        if (publications_.erase(sid) == 0) co_return Error("unpublish failed: track not found");
    }
    queue_.push(LocalTrackUnpublished{sid});
    co_return Status{};
}

std::vector<TrackPublication> FakeRoom::local_publications() const {
    std::lock_guard lock(mutex_);
    std::vector<TrackPublication> out;
    // Ordered by sid as text, not by time of publishing: TR_fake10 comes before TR_fake2.
    for (const auto& [sid, publication] : publications_) out.push_back(publication);
    return out;
}

async::Task<Status> FakeRoom::publish_data(std::vector<std::uint8_t> payload, DataKind kind,
                                           std::optional<std::string> topic) {
    std::lock_guard lock(mutex_);
    if (closed_) co_return Error("room is closed");
    if (data_failure_) {
        std::string text = std::move(*data_failure_);
        data_failure_.reset();
        co_return Error(std::move(text));
    }
    // Reached by accepted packets only, unlike publish_requests(), which keeps refusals.
    sent_.push_back({std::move(payload), kind, std::move(topic)});
    co_return Status{};
}

int FakeRoom::renewals() const {
    std::lock_guard lock(mutex_);
    return renewals_;
}

// As the library renews: the publications stay, the stream tells of it.
Status FakeRoom::renew_media_connection() {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return Error("room is closed");
        ++renewals_;
    }
    // `state_` is not touched: connection_state() does not pass through Reconnecting here.
    queue_.push(Reconnecting{});
    queue_.push(Reconnected{});
    return {};
}

async::Task<void> FakeRoom::close() {
    {
        std::lock_guard lock(mutex_);
        // A second close() queues nothing more.
        if (closed_) co_return;
        closed_ = true;
        state_ = ConnectionState::Disconnected;
        // Tracks vanish without LocalTrackUnpublished events and without entries in unpublished().
        publications_.clear();
    }
    queue_.push(Disconnected{DisconnectReason::ClientInitiated});
    queue_.close();
}

void FakeRoomClient::queue_connect_result(Result<std::shared_ptr<FakeRoom>> result) {
    std::lock_guard lock(mutex_);
    results_.push_back(std::move(result));
}

std::vector<FakeRoomClient::ConnectCall> FakeRoomClient::connect_calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::shared_ptr<FakeRoom>> FakeRoomClient::rooms() const {
    std::lock_guard lock(mutex_);
    return rooms_;
}

std::vector<std::shared_ptr<FakeVideoSource>> FakeRoomClient::sources() const {
    std::lock_guard lock(mutex_);
    return sources_;
}

async::Task<Result<std::shared_ptr<Room>>> FakeRoomClient::connect(std::string url, std::string token) {
    std::lock_guard lock(mutex_);
    calls_.push_back({url, std::move(token)});
    Result<std::shared_ptr<FakeRoom>> result =
        std::make_shared<FakeRoom>("room", "RM_fake" + std::to_string(calls_.size()), "student");
    if (!results_.empty()) {
        result = std::move(results_.front());
        results_.pop_front();
    }
    // A queued error leaves the call in connect_calls() but adds nothing to rooms().
    if (!result) co_return result.error();
    rooms_.push_back(*result);
    co_return std::shared_ptr<Room>(*result);
}

Result<std::shared_ptr<VideoSource>> FakeRoomClient::create_screen_source(std::uint32_t width,
                                                                          std::uint32_t height) {
    if (width == 0 || height == 0) return Error("video source size is empty");
    auto source = std::make_shared<FakeVideoSource>(width, height);
    std::lock_guard lock(mutex_);
    sources_.push_back(source);
    return std::shared_ptr<VideoSource>(source);
}

}  // namespace tavrin::livekit
