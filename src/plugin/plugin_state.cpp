/*
 * Derives the plugin's state from two optional version texts and writes states and install results
 * as JSON. The kind of state decides which version fields a row carries, so readers of the JSON
 * must look at "state" first.
 */
#include "plugin/plugin_state.h"

#include "lib/core/utf8.h"

namespace tavrin::plugin {

PluginInstallState plugin_state(const std::optional<std::string>& installed, const std::optional<std::string>& latest) {
    if (!installed) return NotInstalled{};
    // No order is worked out: installed "1.4" with latest "1.5" goes on to UpdateAvailable, and so
    // does "1.5" with latest "1.4".
    if (!latest || *latest == *installed) return Installed{*installed};
    return UpdateAvailable{*installed, *latest};
}

shell::json status_json(const PluginStatus& status) {
    // Created as an array so that a status without IDEs still gives a list.
    shell::json installs = shell::json::array();
    for (const auto& entry : status.installs) {
        shell::json row;
        row["product"] = entry.ide.product;
        row["ideVersion"] = entry.ide.ide_version;
        // A path that is not UTF-8 could not be written as JSON text.
        row["path"] = utf8_lossy(entry.ide.path.string());
        std::visit(
            [&row](const auto& state) {
                using S = std::decay_t<decltype(state)>;
                // The last branch takes whatever is not named before it, so a new alternative in
                // PluginInstallState needs its own branch here.
                if constexpr (std::is_same_v<S, NotInstalled>) {
                    row["state"] = "not_installed";
                } else if constexpr (std::is_same_v<S, Installed>) {
                    row["state"] = "installed";
                    row["version"] = state.version;
                } else {
                    row["state"] = "update_available";
                    row["installed"] = state.installed;
                    row["latest"] = state.latest;
                }
            },
            entry.state);
        installs.push_back(std::move(row));
    }
    shell::json out;
    out["installs"] = std::move(installs);
    out["helpUrl"] = status.help_url;
    return out;
}

shell::json install_result_json(bool restart_required, const std::string& version) {
    shell::json out;
    out["restartRequired"] = restart_required;
    out["version"] = version;
    return out;
}

}  // namespace tavrin::plugin
