// The student side's data messages to the controller: compact JSON objects
// tagged by "t", members in a fixed order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::room {

struct ControlStatus {
    bool active = false;
    std::uint32_t screen_width = 0;
    std::uint32_t screen_height = 0;
    std::optional<std::string> display;  // the label; left out when none
    bool heartbeat = false;              // "hb": true only on the pulse, else left out
    std::uint64_t frames_captured = 0;
    std::uint32_t seq = 0;
    std::uint64_t ts = 0;
};

std::string write_control_status(const ControlStatus& status);
// "seq" is always 0.
std::string write_share_failed(std::string_view reason, std::uint64_t ts);
std::string write_clipboard_changed(std::string_view text, std::uint32_t seq, std::uint64_t ts);
// x and y as the shortest decimals that read back as the same 32-bit floats.
std::string write_cursor_pos(float x, float y, std::uint32_t seq, std::uint64_t ts);

// The next value of a message counter, wrapping to 0 after the maximum.
inline std::uint32_t next_seq(std::uint32_t& counter) { return ++counter; }

}  // namespace tavrin::room
