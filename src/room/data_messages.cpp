/*
 * Builds each outgoing message by appending text, so the order of the members is simply the order
 * of the code. Strings go through quote, which adds the quotation marks and escapes, and floats go
 * through number, so neither can break the surrounding JSON. The writers keep no state: sequence
 * numbers and timestamps come from the caller.
 */
#include "room/data_messages.h"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

namespace tavrin::room {
namespace {

// Invalid UTF-8 (a display name from a broken EDID, say) is replaced rather
// than losing the whole message.
std::string quote(std::string_view text) {
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// JSON has no NaN or infinity, so those become null. The fixed format without a precision gives
// the shortest digits that read back as the same float, never an exponent, and ignores the locale:
// 0.25f gives 0.25.
std::string number(float value) {
    if (!std::isfinite(value)) return "null";
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (ec != std::errc{}) return "null";
    return std::string(buf, end);
}

}  // namespace

std::string write_control_status(const ControlStatus& s) {
    std::string out = R"({"t":"control_status","active":)";
    out += s.active ? "true" : "false";
    out += ",\"screenWidth\":" + std::to_string(s.screen_width);
    out += ",\"screenHeight\":" + std::to_string(s.screen_height);
    if (s.display) out += ",\"display\":" + quote(*s.display);
    if (s.heartbeat) out += ",\"hb\":true";
    out += ",\"framesCaptured\":" + std::to_string(s.frames_captured);
    out += ",\"seq\":" + std::to_string(s.seq);
    out += ",\"ts\":" + std::to_string(s.ts) + "}";
    return out;
}

std::string write_share_failed(std::string_view reason, std::uint64_t ts) {
    return R"({"t":"share_failed","reason":)" + quote(reason) + ",\"seq\":0,\"ts\":" + std::to_string(ts) + "}";
}

std::string write_clipboard_changed(std::string_view text, std::uint32_t seq, std::uint64_t ts) {
    return R"({"t":"clipboard_changed","text":)" + quote(text) + ",\"seq\":" + std::to_string(seq) +
           ",\"ts\":" + std::to_string(ts) + "}";
}

std::string write_cursor_pos(float x, float y, std::uint32_t seq, std::uint64_t ts) {
    return R"({"t":"cursor_pos","x":)" + number(x) + ",\"y\":" + number(y) + ",\"seq\":" + std::to_string(seq) +
           ",\"ts\":" + std::to_string(ts) + "}";
}

}  // namespace tavrin::room
