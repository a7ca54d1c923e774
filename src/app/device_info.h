// The computer as the platform knows it: its name, its platform and what the
// settings view shows of it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "diag/report.h"
#include "lib/core/uuid.h"
#include "shell/json.h"

namespace tavrin::app {

// What this build reports as its platform in pairing and device info.
inline constexpr std::string_view kDevicePlatform = "linux";

// Each reading gives the name, or none when it fails or is not valid UTF-8.
struct HostNameReaders {
    std::function<std::optional<std::string>()> dns_host_name;
    std::function<std::optional<std::string>()> physical_dns_host_name;
};

// The fallback rules over two readings; never fails.
std::string device_name_from(const HostNameReaders& readers);
// The host name (gethostname), else the kernel's node name (uname).
std::string device_name();

// "6.1.0" of a kernel release such as "6.1.0-18-amd64": its first three
// dot-separated numbers, missing ones 0; none when it starts with no number.
std::optional<std::string> os_version_from_release(std::string_view release);
// This system for the diagnostics report: "linux", the kernel's version
// (read once per process) and its machine name.
diag::SystemInfo system_info();

// {"deviceId","deviceName","platform","appVersion"} in this order.
shell::json device_info_json(const std::optional<Uuid>& id, const std::string& name);

}  // namespace tavrin::app
