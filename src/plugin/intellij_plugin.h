// The platform's IntelliJ IDEA plugin on this computer: which IDEs there are,
// which plugin version each holds against the feed's, and installing or
// updating it in the IDEs the student picks. Acts only while the school has
// code tasks.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "features/flags.h"
#include "lib/async/runtime.h"
#include "lib/core/result.h"
#include "plugin/ide_discovery.h"
#include "plugin/plugin_state.h"
#include "plugin/target_install.h"

namespace tavrin::plugin {

inline constexpr std::string_view kHelpPath = "/pomoc/wtyczka-intellij";

struct PluginOptions {
    std::string feed_base_url;  // the download server; the feed's path is added
    std::string help_url;       // the installation help page
    EnvLookup env = process_env();
    // Whether IntelliJ IDEA runs now; empty: the process list in /proc.
    std::function<bool()> ide_running;

    // The feed and the archive download: 10 s to connect, then a bound on the
    // whole exchange, so a server that stalls cannot keep the page waiting.
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(10);
    std::chrono::milliseconds feed_timeout = std::chrono::seconds(20);
    std::chrono::milliseconds download_timeout = std::chrono::minutes(5);
    std::size_t max_feed_bytes = std::size_t{4} << 20;
    std::size_t max_archive_bytes = std::size_t{128} << 20;
    UnpackLimits unpack;
    // Certificate authorities to trust instead of the system's (a PEM file).
    std::optional<std::string> ca_file;
    RenameFn rename;  // empty: std::filesystem::rename
};

class IntellijPlugin {
public:
    // `flags` is read at every call.
    IntellijPlugin(std::shared_ptr<const features::FeatureFlags> flags, PluginOptions options);

    // None while code tasks are off. Never fails: what cannot be read is left out.
    async::Task<std::optional<PluginStatus>> status() const;

    struct Installed {
        bool restart_required = false;
        std::string version;
    };
    // Installs the feed's plugin into the scanned IDEs whose plugins folder is
    // one of `paths`, newest IDE first. Errors are the page's codes: "no_ide",
    // "no_target_selected", "ide_running", "feed_unavailable",
    // "download_failed: ...", "install_failed: ...".
    async::Task<Result<Installed>> install(std::vector<std::string> paths);

private:
    bool ide_running() const;
    async::Task<std::optional<std::string>> latest_version() const;

    std::shared_ptr<const features::FeatureFlags> flags_;
    PluginOptions options_;
    std::atomic<bool> installing_{false};
};

// The IDEs of `scanned` whose plugins folder equals one of `paths` (compared
// as paths), in the scan's order, each once.
std::vector<IdeInstall> select_targets(const std::vector<IdeInstall>& scanned, const std::vector<std::string>& paths);

}  // namespace tavrin::plugin
