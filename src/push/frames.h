// Wire formats of the push channel: incoming frames, the typed server
// messages they carry, and the frames the client sends. Pure functions:
// nothing here logs or touches shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "lib/core/result.h"
#include "lib/core/uuid.h"

namespace tavrin::push {

// "device:" + the id, lower-case hyphenated.
std::string device_channel(const Uuid& device_id);

// --- incoming frames ---

struct Hello {};
struct Ping {};
struct Gap {
    std::string channel;
};
struct FrameError {
    std::string type_uri;
    std::string detail;
};
struct Message {
    std::string channel;
    std::string type;
    nlohmann::json payload;  // null when missing
    std::uint64_t seq = 0;
    std::optional<std::string> event_id;
    std::optional<std::string> aggregate_id;
    std::optional<std::int64_t> aggregate_version;
};
struct UnknownFrame {
    std::string op;
};
using ServerFrame = std::variant<Hello, Ping, Gap, FrameError, Message, UnknownFrame>;

// Fails only for text that is not JSON; the error gives the position, never
// a piece of the text. A member given twice counts with its last occurrence.
Result<ServerFrame> parse_server_frame(std::string_view text);

// --- typed server messages ---

struct SessionActive {
    std::string lesson_id;
    std::string lesson_name;
    std::string room_name;
    std::string ws_url;
    std::string token;  // media-room secret: never logged
    std::int64_t expires_at = 0;
    std::string participant_identity;
    bool upgrade_required = false;
};
struct SessionEnded {
    std::string lesson_id;
};
struct ControlRequest {
    std::string lesson_id;
    std::string controller_user_id;
    std::string controller_name;
    std::string request_id;
    std::uint32_t timeout_sec = 0;
};
struct ControlRevoke {
    std::string lesson_id;
    std::string reason;
    std::optional<std::string> request_id;
    std::optional<std::string> control_session_id;
};
struct DeviceCommand {
    std::string lesson_id;
    std::string command_id;
    std::string action;
    std::optional<std::uint32_t> display_id;
};
using ServerMsg = std::variant<SessionActive, SessionEnded, ControlRequest, ControlRevoke, DeviceCommand>;

// From the frame's type and payload only; the error names the member or the
// unknown type.
Result<ServerMsg> decode_server_msg(const Message& frame);

// --- client messages and frames ---

struct Presence {
    std::string state;
    std::optional<std::string> app_version;  // left out when absent
};
struct DiagReport {
    std::string lesson_id;
    std::string command_id;
    nlohmann::json report;  // the diagnostics report object
};
using ClientMsg = std::variant<Presence, DiagReport>;

// {"channel":..,"op":"send","payload":{..},"type":..}: compact, every object
// with its members in byte order of their names.
Result<std::string> encode_client_msg(std::string_view channel, const ClientMsg& msg);

// {"channel":..,"op":"subscribe"}
std::string subscribe_frame(std::string_view channel);
// {"op":"pong"}
std::string pong_frame();

}  // namespace tavrin::push
