/*
 * Reports the plugin's state for each IDE found and installs the current release into the chosen
 * ones. Both operations ask the feature flag first and hand disk and process work to
 * async::run_blocking. An install goes in a fixed order: take the busy mark, scan, match the
 * targets, make sure no IDE runs, read the feed, download, unpack. The refusals that need no
 * network thus come before any transfer. The coroutines use this object across their waits, so it
 * must outlive them.
 */
#include "plugin/intellij_plugin.h"

#include <algorithm>
#include <utility>

#include "lib/http/client.h"
#include "plugin/ide_processes.h"
#include "plugin/plugin_feed.h"
#include "plugin/plugin_files.h"

namespace tavrin::plugin {
namespace fs = std::filesystem;
namespace {

// Components without empty and "." parts, so "a/b/" and "a/./b" match "a/b".
std::vector<std::string> components(const fs::path& path) {
    // Purely textual: ".." and links are not resolved, so "a/../b" does not match "b".
    std::vector<std::string> out;
    for (const auto& part : path) {
        auto text = part.string();
        if (!text.empty() && text != ".") out.push_back(std::move(text));
    }
    return out;
}

// Serves the feed requests of latest_version and install. The archive gets a client of its own in
// install, with https_only on and separate limits.
Result<http::Client> feed_client(const PluginOptions& o, std::chrono::milliseconds total, std::size_t max_body) {
    return http::Client::build({.total_timeout = total,
                                .connect_timeout = o.connect_timeout,
                                .https_only = false,
                                .max_body_bytes = max_body,
                                .ca_file = o.ca_file});
}

// Clears the busy mark however an install ends.
class BusyMark {
public:
    // exchange sets the flag and returns its old value in one step, so of two callers arriving
    // together just one reads false and holds the mark.
    explicit BusyMark(std::atomic<bool>& flag) : flag_(flag), held_(!flag.exchange(true)) {}
    ~BusyMark() {
        // A refused caller must leave the flag alone, or it would release the mark of the install
        // still running.
        if (held_) flag_.store(false);
    }
    BusyMark(const BusyMark&) = delete;
    BusyMark& operator=(const BusyMark&) = delete;
    bool held() const { return held_; }

private:
    std::atomic<bool>& flag_;
    bool held_;
};

}  // namespace

// Targets come from the scan, never from the caller's text: a path that matches no scanned plugins
// folder is dropped silently, and one given twice still yields one target. The order is that of
// the scan.
std::vector<IdeInstall> select_targets(const std::vector<IdeInstall>& scanned, const std::vector<std::string>& paths) {
    std::vector<std::vector<std::string>> wanted;
    for (const auto& p : paths) wanted.push_back(components(fs::path(p)));
    std::vector<IdeInstall> targets;
    for (const auto& ide : scanned) {
        if (std::find(wanted.begin(), wanted.end(), components(ide.path)) != wanted.end()) targets.push_back(ide);
    }
    return targets;
}

IntellijPlugin::IntellijPlugin(std::shared_ptr<const features::FeatureFlags> flags, PluginOptions options)
    : flags_(std::move(flags)), options_(std::move(options)) {}

bool IntellijPlugin::ide_running() const {
    return options_.ide_running ? options_.ide_running() : ide_running_in("/proc");
}

// Every failure on the way becomes an empty result, so status can still list the IDEs when the
// feed cannot be reached.
async::Task<std::optional<std::string>> IntellijPlugin::latest_version() const {
    auto client = feed_client(options_, options_.feed_timeout, options_.max_feed_bytes);
    if (!client) co_return std::nullopt;
    auto fetch = fetch_plugin_feed(*client, plugin_feed_url(options_.feed_base_url));
    auto feed = co_await std::move(fetch);
    if (!feed) co_return std::nullopt;
    auto entry = find_plugin_entry(*feed);
    if (!entry) co_return std::nullopt;
    co_return xml_attr(*entry, "version");
}

async::Task<std::optional<PluginStatus>> IntellijPlugin::status() const {
    // No value at all means the feature is off; with it on and no IDE found, the result holds an
    // empty list.
    if (!flags_->code_tasks()) co_return std::nullopt;
    auto latest_op = latest_version();
    auto latest = co_await std::move(latest_op);

    // The work gets copies of the lookup and the version and does not touch this object.
    auto scan = async::run_blocking([env = options_.env, latest] {
        std::vector<IdePluginStatus> rows;
        for (auto& ide : scan_ide_installs(jetbrains_config_dir(env))) {
            // Worked out before the push below, which moves ide away together with the path read
            // here.
            auto state = plugin_state(installed_version(ide.path), latest);
            rows.push_back({std::move(ide), std::move(state)});
        }
        return rows;
    });
    auto rows = co_await std::move(scan);
    co_return PluginStatus{std::move(rows), options_.help_url};
}

async::Task<Result<IntellijPlugin::Installed>> IntellijPlugin::install(std::vector<std::string> paths) {
    if (!flags_->code_tasks()) co_return Error("plugin not available for this school");
    // The page keeps its button disabled while an install runs; a second
    // caller must still not swap folders under the first one.
    BusyMark busy(installing_);
    // busy lives in the coroutine's frame, so the mark stays set across the waits below and clears
    // at whichever co_return ends the install.
    if (!busy.held()) co_return Error("install_failed: another install is running");

    // Scanned again instead of relying on what status listed, since IDE folders may have come or
    // gone in between.
    auto scan_op = async::run_blocking([env = options_.env] { return scan_ide_installs(jetbrains_config_dir(env)); });
    auto scanned = co_await std::move(scan_op);
    if (scanned.empty()) co_return Error("no_ide");
    auto targets = select_targets(scanned, paths);
    if (targets.empty()) co_return Error("no_target_selected");

    auto running_op = async::run_blocking([this] { return ide_running(); });
    // Asked before the feed and the archive are fetched, so a running IDE costs no download.
    if (co_await std::move(running_op)) co_return Error("ide_running");

    auto feed_http = feed_client(options_, options_.feed_timeout, options_.max_feed_bytes);
    if (!feed_http) co_return Error("feed_unavailable");
    auto fetch = fetch_plugin_feed(*feed_http, plugin_feed_url(options_.feed_base_url));
    auto feed = co_await std::move(fetch);
    if (!feed) co_return Error("feed_unavailable");
    auto release = read_plugin_release(*feed);
    if (!release) co_return Error("feed_unavailable");

    // The archive's address and every redirect stay on https.
    auto download_http = http::Client::build({.total_timeout = options_.download_timeout,
                                              .connect_timeout = options_.connect_timeout,
                                              .https_only = true,
                                              .max_body_bytes = options_.max_archive_bytes,
                                              .ca_file = options_.ca_file});
    if (!download_http) co_return context("download_failed: ", download_http.error());
    auto download = download_http->send(http::Request{.method = "GET", .url = release->url});
    auto archive = co_await std::move(download);
    if (!archive) co_return context("download_failed: ", archive.error());
    // Without this check the body of an error page would be passed on as the archive.
    if (archive->status >= 400 && archive->status <= 599) {
        co_return Error("download_failed: HTTP status " + archive->status_line());
    }

    // targets and the body are moved in, as nothing below needs them; release is copied because
    // its version is still read for the result.
    auto work = [this, targets = std::move(targets), release = *release,
                 bytes = std::move(archive->body)]() -> Result<void> {
        TargetInstall install{bytes, release.sha256, release.version, options_.unpack, options_.rename};
        // One target after another, stopping at the first failure. If the second of three fails,
        // the first keeps the new plugin and the third is not touched.
        for (const auto& target : targets) {
            if (auto st = install_into_target(target.path, install); !st) return context("install_failed: ", st.error());
        }
        return {};
    };
    auto install_op = async::run_blocking(std::move(work));
    auto installed = co_await std::move(install_op);
    if (!installed) co_return installed.error();

    // An IDE may have been started during the download. That no longer stops the install; it is
    // reported as the restart value instead.
    auto again = async::run_blocking([this] { return ide_running(); });
    bool restart = co_await std::move(again);
    co_return Installed{restart, release->version};
}

}  // namespace tavrin::plugin
