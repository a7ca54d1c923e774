#include "capture/display.h"

#include <charconv>

#include "lib/log/log.h"

namespace tavrin::capture {
namespace {

constexpr std::string_view kTarget = "tavrin_desktop_lib::capture::display";
constexpr std::string_view kDevicePrefix = "\\\\.\\DISPLAY";

// The code points to which Unicode gives the White_Space property, beyond the ASCII ones that
// isspace() covers in the C locale.
bool is_space(char32_t c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Decodes the code point at `i` of valid or invalid UTF-8; invalid bytes count
// as one non-space character.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    const auto b = static_cast<unsigned char>(s[i]);
    len = 1;
    if (b < 0x80) return b;
    std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    // A stray continuation byte or a sequence cut off by the end of the text advances by one byte,
    // so the callers' loops still move on and never read past the end.
    if (n == 0 || i + n > s.size()) return 0xFFFD;
    // The mask keeps the payload bits of the lead byte: five for two bytes, four for three, three
    // for four. E2 80 89 starts as 2, becomes 0x80, then 0x2009, a thin space.
    char32_t c = b & (0x3F >> (n - 1));
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    len = n;
    return c;
}

// Trims Unicode white space at both ends.
std::string trim(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t len = 0;
        if (!is_space(decode_at(s, begin, len))) break;
        begin += len;
    }
    // Walks forward because UTF-8 is decoded from the lead byte; end moves past each non-space
    // character, so inner spaces stay. For " a b " begin is 1 and end is 4. Text of white space
    // alone leaves both at its size and gives an empty string.
    std::size_t end = begin, i = begin;
    while (i < s.size()) {
        std::size_t len = 0;
        const bool space = is_space(decode_at(s, i, len));
        i += len;
        if (!space) end = i;
    }
    return std::string(s.substr(begin, end - begin));
}

std::string numbered_name(std::uint32_t index) { return "Ekran " + std::to_string(index); }

}  // namespace

// "\\.\DISPLAY2" leaves "2" and gives 2. Any other character left over, or nothing at all, gives
// no number, and the callers then use their own substitute.
std::optional<std::uint32_t> display_number(std::string_view device) {
    std::string rest;
    for (std::size_t i = 0; i < device.size();) {
        if (device.substr(i, kDevicePrefix.size()) == kDevicePrefix) {
            i += kDevicePrefix.size();
        } else {
            rest += device[i++];
        }
    }
    std::string_view digits = rest;
    // Removed by hand because from_chars does not accept a leading plus sign.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Catches values too large for 32 bits, such as 4294967296, which from_chars reports as out of
    // range.
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::optional<DisplayInfo> describe_monitor(const platform::MonitorRecord& monitor, std::uint32_t position) {
    // The range is checked before the casts below, so they cannot change the value.
    if (monitor.width < 1 || monitor.height < 1 || monitor.width > UINT32_MAX || monitor.height > UINT32_MAX) {
        return std::nullopt;
    }
    DisplayInfo info;
    info.x = monitor.x;
    info.y = monitor.y;
    info.width = static_cast<std::uint32_t>(monitor.width);
    info.height = static_cast<std::uint32_t>(monitor.height);
    // A device name without a usable number falls back to the place in the enumeration, so the
    // display can still be chosen by index.
    info.index = display_number(monitor.handle.device).value_or(position);
    std::string name = monitor.friendly_name ? trim(*monitor.friendly_name) : std::string();
    // A missing name and one of white space alone are treated alike: display 2 is then called
    // "Ekran 2".
    info.name = name.empty() ? numbered_name(info.index) : std::move(name);
    info.primary = monitor.primary;
    return info;
}

std::vector<MonitorEntry> enumerate_monitors(platform::Displays& displays) {
    auto monitors = displays.monitors();
    if (!monitors) {
        log::warn(kTarget, "EnumDisplayMonitors nieudane — lista ekranów pusta", {{"error", monitors.error().text()}});
        return {};
    }
    std::vector<MonitorEntry> out;
    std::uint32_t position = 0;
    for (const auto& m : monitors.value()) {
        ++position;  // a skipped monitor keeps its place
        if (auto info = describe_monitor(m, position)) out.push_back({m.handle, std::move(*info)});
    }
    return out;
}

std::vector<DisplayInfo> list_displays(platform::Displays& displays) {
    std::vector<DisplayInfo> out;
    for (auto& entry : enumerate_monitors(displays)) out.push_back(std::move(entry.info));
    return out;
}

std::optional<DisplayInfo> resolve_display(const std::vector<DisplayInfo>& displays,
                                           std::optional<std::uint32_t> chosen) {
    if (chosen) {
        for (const auto& d : displays) {
            if (d.index == *chosen) return d;
        }
        log::warn(kTarget, "wybrany ekran niedostępny — wracam na główny", {{"id", *chosen}});
    }
    // Also reached when a choice was given but is no longer attached, so unplugging the chosen
    // monitor leads to the primary one, not to an error.
    for (const auto& d : displays) {
        if (d.primary) return d;
    }
    if (displays.empty()) return std::nullopt;
    return displays.front();
}

void PrintTo(const DisplayInfo& d, std::ostream* out) {
    *out << "{\"" << d.name << "\", " << d.x << ", " << d.y << ", " << d.width << "x" << d.height << ", #" << d.index
         << (d.primary ? ", primary}" : "}");
}

DisplayRect display_rect(const DisplayInfo& display) {
    return {display.x, display.y, display.width, display.height};
}

std::string display_label(const DisplayInfo& display) {
    std::string label = display.name + " — " + std::to_string(display.width) + "×" + std::to_string(display.height);
    if (display.primary) label += " (główny)";
    return label;
}

DisplayInfo fallback_display_info(platform::Displays& displays,
                                  const std::optional<platform::MonitorHandle>& monitor) {
    DisplayInfo info;
    info.name = "Ekran";
    info.primary = true;
    info.width = 1920;
    info.height = 1080;
    info.index = 1;
    if (!monitor) return info;
    const platform::ModeSize mode = displays.current_mode(*monitor);
    // Both sides are needed: one known side is never combined with a default for the other, which
    // would give a shape no mode has.
    if (mode.width && mode.height && *mode.width != 0 && *mode.height != 0) {
        info.width = *mode.width;
        info.height = *mode.height;
    }
    info.index = display_number(monitor->device).value_or(1);
    return info;
}

}  // namespace tavrin::capture
