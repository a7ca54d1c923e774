/*
 * Answers page commands about the application itself: its name, version and log path, opening the
 * log folder, and opening a link outside the app. Failures go back to the page as errors, and the
 * two opening commands answer null on success.
 */
#include "app/commands/commands.h"

#include <filesystem>

#include "lib/log/log.h"
#include "lib/log/logger.h"
#include "platform/opener.h"

namespace tavrin::app {

namespace fs = std::filesystem;
using json = shell::json;

CommandResult cmd_get_app_info(Services& s, const CommandArgs&) {
    const auto& ctx = s.app.context();
    auto dir = log::log_dir();
    // Without a log directory the page still gets its answer, with logPath null.
    json log_path = dir ? json((*dir / "main.log").string()) : json(nullptr);
    json info = {
        {"name", ctx.package.product_name},
        {"version", ctx.package.version},
        {"logPath", log_path},
        {"updateManifestUrl", ctx.update_manifest_url()},
    };
    return json(std::move(info));
}

CommandResult cmd_open_log_folder(Services& s, const CommandArgs&) {
    auto dir = log::log_dir();
    if (!dir) return Error("nie znam katalogu logów");
    // The folder is created first, so that there is something to open.
    if (auto made = log::create_log_dir(*dir); !made) return made.error();
    log::info(log::kLib, "otwieram katalog logów", {{"path", dir->string()}});
    if (auto st = s.app.opener().open_folder(dir->string()); !st) return st.error();
    return json(nullptr);
}

CommandResult cmd_open_in_browser(Services& s, const CommandArgs& args) {
    auto url = args.string("url");
    if (!url) return url.error();
    if (!url->starts_with("https://")) return Error("dozwolone tylko https");
    log::info(log::kLib, "otwieram w przeglądarce", {{"url", *url}});
    if (auto st = s.app.open_external(*url); !st) return st.error();
    return json(nullptr);
}

}  // namespace tavrin::app
