// The plugin's state in one IDE and the answer of the status command.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "plugin/ide_discovery.h"
#include "shell/json.h"

namespace tavrin::plugin {

struct NotInstalled {
    bool operator==(const NotInstalled&) const = default;
};
struct Installed {
    std::string version;
    bool operator==(const Installed&) const = default;
};
struct UpdateAvailable {
    std::string installed;
    std::string latest;
    bool operator==(const UpdateAvailable&) const = default;
};
using PluginInstallState = std::variant<NotInstalled, Installed, UpdateAvailable>;

// Versions are compared as texts, only for equality: an unknown latest
// version leaves an installed plugin "installed".
PluginInstallState plugin_state(const std::optional<std::string>& installed, const std::optional<std::string>& latest);

struct IdePluginStatus {
    IdeInstall ide;
    PluginInstallState state;
};

struct PluginStatus {
    std::vector<IdePluginStatus> installs;
    std::string help_url;
};

// {"installs": [{"product", "ideVersion", "path", "state", ...}], "helpUrl"}
shell::json status_json(const PluginStatus& status);

// {"restartRequired", "version"}
shell::json install_result_json(bool restart_required, const std::string& version);

}  // namespace tavrin::plugin
