/*
 * Reads the computer's name and kernel data through gethostname and uname and shapes them for the
 * settings view and the diagnostics report. The name rules take their two readings as functions,
 * so they work apart from the system calls that device_name plugs in. Readings that fail or are
 * not valid UTF-8 count as none, and a fallback takes their place.
 */
#include "app/device_info.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <charconv>
#include <climits>

#include "lib/core/utf8.h"
#include "lib/settings/platform_api.h"

namespace tavrin::app {
namespace {

std::optional<std::string> valid(std::string text) {
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

std::optional<std::string> read_host_name() {
    // The buffer is zeroed and its last byte is kept out of the call, because gethostname need not
    // terminate a name it cuts short.
    char buf[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
    return valid(buf);
}

std::optional<std::string> read_node_name() {
    struct utsname u {};
    if (::uname(&u) != 0) return std::nullopt;
    return valid(u.nodename);
}

}  // namespace

// A missing name and an empty one take different paths. With both readings missing the result is
// "LocalHost"; with an empty first reading and a missing second it is "tavrin-desktop".
std::string device_name_from(const HostNameReaders& readers) {
    std::string name;
    if (auto dns = readers.dns_host_name()) {
        name = *dns;
    } else if (auto physical = readers.physical_dns_host_name()) {
        name = *physical;
    } else {
        name = "LocalHost";
    }
    if (!name.empty()) return name;
    if (auto physical = readers.physical_dns_host_name()) return *physical;
    return "tavrin-desktop";
}

std::string device_name() { return device_name_from({&read_host_name, &read_node_name}); }

std::optional<std::string> os_version_from_release(std::string_view release) {
    std::string out;
    for (int part = 0; part < 3; ++part) {
        unsigned long value = 0;
        const char* begin = release.data();
        const auto [next, ec] = std::from_chars(begin, begin + release.size(), value);
        // No digits, or a number too large for the type, ends the parse. "6." gives 6, then fails
        // on the empty rest and is padded to "6.0.0".
        if (ec != std::errc{}) {
            if (part == 0) return std::nullopt;
            for (; part < 3; ++part) out += ".0";
            return out;
        }
        if (part > 0) out += '.';
        out += std::to_string(value);
        release.remove_prefix(static_cast<std::size_t>(next - begin));
        if (part < 2) {
            // A number not followed by a dot is the last one read: "6.8-rc1" stops at the dash
            // after 8 and becomes "6.8.0".
            if (release.empty() || release.front() != '.') {
                for (++part; part < 3; ++part) out += ".0";
                return out;
            }
            release.remove_prefix(1);
        }
    }
    return out;
}

diag::SystemInfo system_info() {
    // A function-local static is initialised once, even when threads arrive together; callers get
    // a copy. If uname fails, the version stays none and the machine "unknown" for the life of the
    // process.
    static const diag::SystemInfo info = [] {
        diag::SystemInfo out{.os = std::string(kDevicePlatform), .os_version = std::nullopt, .arch = "unknown"};
        struct utsname u {};
        if (::uname(&u) == 0) {
            out.os_version = os_version_from_release(u.release);
            out.arch = u.machine;
        }
        return out;
    }();
    return info;
}

shell::json device_info_json(const std::optional<Uuid>& id, const std::string& name) {
    return {{"deviceId", id ? shell::json(id->to_string()) : shell::json(nullptr)},
            {"deviceName", name},
            {"platform", kDevicePlatform},
            {"appVersion", app_version()}};
}

}  // namespace tavrin::app
