#include "app/commands/device.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <climits>

#include "lib/core/text.h"
#include "app/commands/args.h"
#include "app/states.h"
#include "lib/log/log.h"
#include "lib/settings/settings.h"

namespace tavrin::app {
namespace {

std::optional<std::string> valid(std::string text) {
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

std::optional<std::string> read_host_name() {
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

shell::json device_info_json(const std::optional<Uuid>& id, const std::string& name) {
    shell::json out = shell::json::object();
    out["deviceId"] = id ? shell::json(id->to_string()) : shell::json(nullptr);
    out["deviceName"] = name;
    out["platform"] = std::string(kDevicePlatform);
    out["appVersion"] = std::string(kAppVersion);
    return out;
}

async::Task<shell::CommandResult> cmd_get_device_info(shell::App& app, shell::json /*args*/) {
    std::optional<Uuid> id;
    if (auto ids = app.state<DeviceIdState>()) {
        auto held = co_await ids->id.lock();
        id = *held;
    }
    co_return device_info_json(id, device_name());
}

async::Task<shell::CommandResult> cmd_set_device_name(shell::App& /*app*/, shell::json args) {
    CommandArgs reader("set_device_name", args);
    if (auto name = reader.string("name"); !name) co_return name.error();
    // The name shown and registered is always the computer's own.
    log::info(log::kLib, "set_device_name called (no-op in MVP)");
    co_return shell::json(nullptr);
}

}  // namespace tavrin::app
