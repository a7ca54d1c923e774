// The controller's input events as they arrive in the room's data messages:
// one JSON object tagged by "t" (or an array whose first element is the tag).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "input/json_reader.h"

namespace tavrin::input {

// Modifiers held with a key, in the order they are pressed and released.
struct Mods {
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool meta = false;
    bool operator==(const Mods&) const = default;
};

enum class PasteMode { Type, Clipboard };

struct MouseMove { float x = 0, y = 0; std::uint32_t seq = 0; std::uint64_t ts = 0; };
struct MouseDown { float x = 0, y = 0; std::uint8_t button = 0; std::uint32_t seq = 0; std::uint64_t ts = 0; };
struct MouseUp { float x = 0, y = 0; std::uint8_t button = 0; std::uint32_t seq = 0; std::uint64_t ts = 0; };
struct Wheel { float dx = 0, dy = 0; std::uint32_t seq = 0; std::uint64_t ts = 0; };
struct KeyDown {
    std::string code;
    std::optional<std::string> key;
    Mods mods;
    std::uint32_t seq = 0;
    std::uint64_t ts = 0;
};
struct KeyUp {
    std::string code;
    std::optional<std::string> key;
    Mods mods;
    std::uint32_t seq = 0;
    std::uint64_t ts = 0;
};
struct Paste { std::string text; PasteMode mode = PasteMode::Type; std::uint32_t seq = 0; std::uint64_t ts = 0; };
struct ReleaseKeys { std::uint32_t seq = 0; std::uint64_t ts = 0; };
struct ConsentRevoke { std::uint32_t seq = 0; std::uint64_t ts = 0; };
struct Quality { std::string level; std::uint32_t seq = 0; std::uint64_t ts = 0; };

// The kinds in the order of their tags ("mousemove" ... "quality").
using InputEvent = std::variant<MouseMove, MouseDown, MouseUp, Wheel, KeyDown, KeyUp, Paste, ReleaseKeys,
                                ConsentRevoke, Quality>;

// The event's "t" value.
std::string_view kind_name(const InputEvent& event);
std::uint32_t event_seq(const InputEvent& event);

// Reads one event from where the reader stands; the caller checks what
// follows (JsonReader::finish).
Parsed<InputEvent> deserialize_input_event(JsonReader& reader);

// The whole payload must be one event with nothing but white space after it.
Parsed<InputEvent> read_input_event(std::string_view payload);

}  // namespace tavrin::input
