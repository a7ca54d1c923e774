// The room client: a LiveKit room seen through the few operations the lesson
// room needs. `RoomClient::create()` gives the client over the LiveKit SDK's C
// ABI; fake_room.h has a test double of the same interface.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/async/runtime.h"
#include "lib/core/result.h"

namespace tavrin::livekit {

enum class ConnectionState { Disconnected, Connected, Reconnecting };

// Why the room ended, as the server or the library says it.
enum class DisconnectReason {
    Unknown, ClientInitiated, DuplicateIdentity, ServerShutdown, ParticipantRemoved,
    RoomDeleted, StateMismatch, JoinFailure, Migration, SignalClose, RoomClosed,
    UserUnavailable, UserRejected, SipTrunkFailure, ConnectionTimeout, MediaFailure,
    AgentError,
};

enum class DataKind { Lossy, Reliable };

enum class TrackSource { Unknown, Camera, Microphone, Screenshare, ScreenshareAudio };
enum class VideoCodec { VP8, H264, AV1, VP9, H265 };

std::string_view to_string(ConnectionState state);
std::string_view to_string(DisconnectReason reason);  // "room_deleted", ...

// Events of one room, in the order the library produced them. The first one
// of every room is `Connected`.
struct Connected {};
struct Reconnecting {};
struct Reconnected {};
struct Disconnected {
    DisconnectReason reason = DisconnectReason::Unknown;
};
struct DataReceived {
    std::vector<std::uint8_t> payload;
    // Empty when the library cannot name the sender: a participant the room
    // never announced, or the media server itself (the two look alike).
    std::string participant_identity;
    std::optional<std::string> topic;
    DataKind kind = DataKind::Reliable;
};
struct LocalTrackPublished {
    std::string sid;
};
struct LocalTrackUnpublished {
    std::string sid;
};
// The library published a local track again after a full reconnect.
struct LocalTrackRepublished {
    std::string previous_sid;
    std::string sid;
};
using RoomEvent = std::variant<Connected, Reconnecting, Reconnected, Disconnected, DataReceived,
                               LocalTrackPublished, LocalTrackUnpublished, LocalTrackRepublished>;

// One I420 picture owned by the caller; chroma planes are (w+1)/2 x (h+1)/2.
struct I420View {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    const std::uint8_t* y = nullptr;
    const std::uint8_t* u = nullptr;
    const std::uint8_t* v = nullptr;
    std::uint32_t stride_y = 0;
    std::uint32_t stride_u = 0;
    std::uint32_t stride_v = 0;
};

// Checks what the library would otherwise abort the process on: a missing
// plane, a zero size or a stride shorter than a row.
Status check_i420(const I420View& frame);

// A native video source in screencast mode.
class VideoSource {
public:
    virtual ~VideoSource() = default;
    // Copies the frame into the encoder's queue; `timestamp_us` is the
    // wall-clock capture time.
    virtual Status capture_frame(const I420View& frame, std::int64_t timestamp_us) = 0;
    virtual std::uint32_t width() const = 0;
    virtual std::uint32_t height() const = 0;
};

struct VideoEncoding {
    std::uint64_t max_bitrate = 0;  // bit/s
    double max_framerate = 0;
};

// Every option the library takes is set explicitly: its defaults differ
// between versions.
struct TrackPublishOptions {
    TrackSource source = TrackSource::Screenshare;
    VideoCodec video_codec = VideoCodec::VP8;
    bool simulcast = false;
    VideoEncoding video_encoding;
    bool dtx = false;
    bool red = false;
    std::string stream;
    bool preconnect_buffer = false;  // the SDK's buffer of media sent before anyone subscribes
};

struct TrackPublication {
    std::string sid;
    std::string name;
    TrackSource source = TrackSource::Unknown;
    std::string mime_type;  // "video/VP8"
    bool simulcasted = false;
};

class Room {
public:
    virtual ~Room() = default;

    // The next event; none once the room's stream has ended (after close or
    // after a disconnect).
    virtual async::Task<std::optional<RoomEvent>> next_event() = 0;

    virtual ConnectionState connection_state() const = 0;
    virtual std::string sid() const = 0;
    virtual std::string name() const = 0;
    virtual std::string local_identity() const = 0;

    virtual async::Task<Result<TrackPublication>> publish_video_track(
        std::shared_ptr<VideoSource> source, std::string track_name, TrackPublishOptions options) = 0;
    virtual async::Task<Status> unpublish_track(std::string sid) = 0;
    // What this side has published, as this client keeps it.
    virtual std::vector<TrackPublication> local_publications() const = 0;

    // To every participant (no destination), with or without a topic.
    virtual async::Task<Status> publish_data(std::vector<std::uint8_t> payload, DataKind kind,
                                             std::optional<std::string> topic = std::nullopt) = 0;

    // Replaces the room's media connection with a fresh one (the library's
    // full reconnect), without waiting for it; the stream then brings
    // Reconnecting and Reconnected. The library keeps the encoder and threads
    // of every track ever published on a connection until that connection
    // ends, so a room that published and unpublished is renewed once the
    // share is over.
    virtual Status renew_media_connection() = 0;

    // Leaves the room; the event stream ends after it. Safe to call twice.
    virtual async::Task<void> close() = 0;
};

class RoomClient {
public:
    virtual ~RoomClient() = default;

    // The client over the LiveKit SDK, loaded on first use from the SDK folder.
    static Result<std::unique_ptr<RoomClient>> create();

    // Connects with the library's default options. Error texts never carry
    // the token.
    virtual async::Task<Result<std::shared_ptr<Room>>> connect(std::string url, std::string token) = 0;

    virtual Result<std::shared_ptr<VideoSource>> create_screen_source(std::uint32_t width,
                                                                      std::uint32_t height) = 0;
};

}  // namespace tavrin::livekit
