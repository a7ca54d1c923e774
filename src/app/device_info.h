// The computer as the platform knows it: its name, its platform and what the
// settings view shows of it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

// {"deviceId","deviceName","platform","appVersion"} in this order.
shell::json device_info_json(const std::optional<Uuid>& id, const std::string& name);

}  // namespace tavrin::app
