// A room client that records what it was asked, for the code that uses rooms.
// Tests push events into a room and read what was published.
#pragma once

#include <deque>
#include <map>
#include <mutex>

#include "livekit/event_queue.h"
#include "livekit/room.h"

namespace tavrin::livekit {

class FakeVideoSource final : public VideoSource {
public:
    FakeVideoSource(std::uint32_t width, std::uint32_t height) : width_(width), height_(height) {}

    Status capture_frame(const I420View& frame, std::int64_t timestamp_us) override;
    std::uint32_t width() const override { return width_; }
    std::uint32_t height() const override { return height_; }

    struct Captured {
        std::uint32_t width;
        std::uint32_t height;
        std::int64_t timestamp_us;
        // Enough of each plane to tell the planes and their rows apart.
        std::uint8_t first_y;
        std::uint8_t first_u;
        std::uint8_t first_v;
        std::uint8_t last_y;  // the last row's first sample
        std::uint32_t stride_y;
        std::uint32_t stride_u;
        std::uint32_t stride_v;
    };
    std::vector<Captured> frames() const;

private:
    const std::uint32_t width_;
    const std::uint32_t height_;
    mutable std::mutex mutex_;
    std::vector<Captured> frames_;
};

class FakeRoom final : public Room {
public:
    FakeRoom(std::string name, std::string sid, std::string identity);

    // --- driven by tests
    void push_event(RoomEvent event);
    // The room ends the way the server ends it: Disconnected, then end of stream.
    void server_disconnect(DisconnectReason reason);
    void set_connection_state(ConnectionState state);
    // The next call of this operation fails with `text`.
    void fail_next_publish(std::string text);
    void fail_next_data(std::string text);

    struct SentData {
        std::vector<std::uint8_t> payload;
        DataKind kind;
        std::optional<std::string> topic;
    };
    std::vector<SentData> sent_data() const;
    std::vector<TrackPublishOptions> publish_requests() const;
    std::vector<std::string> unpublished() const;
    int renewals() const;
    bool closed() const;

    // --- Room
    async::Task<std::optional<RoomEvent>> next_event() override;
    ConnectionState connection_state() const override;
    std::string sid() const override { return sid_; }
    std::string name() const override { return name_; }
    std::string local_identity() const override { return identity_; }
    async::Task<Result<TrackPublication>> publish_video_track(std::shared_ptr<VideoSource> source,
                                                              std::string track_name,
                                                              TrackPublishOptions options) override;
    async::Task<Status> unpublish_track(std::string sid) override;
    std::vector<TrackPublication> local_publications() const override;
    async::Task<Status> publish_data(std::vector<std::uint8_t> payload, DataKind kind,
                                     std::optional<std::string> topic) override;
    Status renew_media_connection() override;
    async::Task<void> close() override;

private:
    const std::string name_;
    const std::string sid_;
    const std::string identity_;
    mutable std::mutex mutex_;
    ConnectionState state_ = ConnectionState::Connected;
    bool closed_ = false;
    int next_track_ = 1;
    int renewals_ = 0;
    std::optional<std::string> publish_failure_;
    std::optional<std::string> data_failure_;
    std::map<std::string, TrackPublication> publications_;
    std::vector<TrackPublishOptions> publish_requests_;
    std::vector<std::string> unpublished_;
    std::vector<SentData> sent_;
    RoomEventQueue queue_;
};

class FakeRoomClient final : public RoomClient {
public:
    // Connect answers come from this list in order; when it is empty a new
    // connected FakeRoom is made.
    void queue_connect_result(Result<std::shared_ptr<FakeRoom>> result);

    struct ConnectCall {
        std::string url;
        std::string token;
    };
    std::vector<ConnectCall> connect_calls() const;
    std::vector<std::shared_ptr<FakeRoom>> rooms() const;
    std::vector<std::shared_ptr<FakeVideoSource>> sources() const;

    async::Task<Result<std::shared_ptr<Room>>> connect(std::string url, std::string token) override;
    Result<std::shared_ptr<VideoSource>> create_screen_source(std::uint32_t width, std::uint32_t height) override;

private:
    mutable std::mutex mutex_;
    std::deque<Result<std::shared_ptr<FakeRoom>>> results_;
    std::vector<ConnectCall> calls_;
    std::vector<std::shared_ptr<FakeRoom>> rooms_;
    std::vector<std::shared_ptr<FakeVideoSource>> sources_;
};

}  // namespace tavrin::livekit
