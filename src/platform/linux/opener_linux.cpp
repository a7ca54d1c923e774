// Opens URLs and folders through GIO's default handlers and starts programs
// with g_spawn_async: no shell is involved, and without DO_NOT_REAP_CHILD
// GLib double-forks, so no zombie is left behind.
#include "platform/linux/opener_linux.h"

#include <gio/gio.h>

#include <string_view>

#include "lib/log/log.h"
#include "platform/linux/web_engine_env.h"

namespace tavrin::platform {
namespace {

constexpr std::string_view kTarget = "tavrin_desktop_lib::platform::opener";

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using AppInfoPtr = std::unique_ptr<GAppInfo, ObjectUnref>;
using FilePtr = std::unique_ptr<GFile, ObjectUnref>;

Error take_error(GError* err, const char* fallback) {
    Error out((err && err->message) ? err->message : fallback);
    if (err) g_error_free(err);
    return out;
}

// The handler GIO's own launch_default_for_uri would pick: the scheme's
// default, else what the address's content type calls for. Reads desktop
// files and stats local paths; starts nothing.
Result<AppInfoPtr> default_handler(const char* uri) {
    std::unique_ptr<char, decltype(&g_free)> scheme(g_uri_parse_scheme(uri), &g_free);
    if (scheme && scheme.get()[0] != '\0') {
        if (AppInfoPtr app{g_app_info_get_default_for_uri_scheme(scheme.get())}) return app;
    }
    FilePtr file(g_file_new_for_uri(uri));
    GError* err = nullptr;
    AppInfoPtr app(g_file_query_default_handler(file.get(), nullptr, &err));
    if (!app) return take_error(err, "no handler for the address");
    return app;
}

struct Launch {
    AppInfoPtr app;
    std::string uri;
    const char* failure_message;
    std::shared_ptr<std::atomic<std::size_t>> in_flight;
};

void on_launched(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Launch> launch(static_cast<Launch*>(data));
    GError* err = nullptr;
    if (!g_app_info_launch_uris_finish(G_APP_INFO(source), result, &err)) {
        log::warn(kTarget, launch->failure_message, {{"err", take_error(err, "the handler did not start").text()}});
    }
    launch->in_flight->fetch_sub(1);
}

gboolean start_launch(gpointer data) {
    auto* launch = static_cast<Launch*>(data);
    GList uris{};
    uris.data = launch->uri.data();
    GAppLaunchContext* context = new_child_launch_context();
    // Owned by the launch until on_launched, which the main context runs.
    g_app_info_launch_uris_async(launch->app.get(), &uris, context, nullptr, on_launched, launch);
    g_object_unref(context);
    return G_SOURCE_REMOVE;
}

// The launch runs on the main context: GIO answers there, and GTK state is
// only touched from the main thread.
void hand_over(AppInfoPtr app, std::string uri, const char* failure_message,
               const std::shared_ptr<std::atomic<std::size_t>>& in_flight) {
    in_flight->fetch_add(1);
    auto launch = std::make_unique<Launch>(Launch{std::move(app), std::move(uri), failure_message, in_flight});
    g_main_context_invoke(nullptr, start_launch, launch.release());
}

}  // namespace

LinuxOpener::LinuxOpener() : in_flight_(std::make_shared<std::atomic<std::size_t>>(0)) {}

Status LinuxOpener::open_url(const std::string& url) {
    auto app = default_handler(url.c_str());
    if (!app) return app.error();
    hand_over(std::move(*app), url, "opening an address failed", in_flight_);
    return {};
}

Status LinuxOpener::open_folder(const std::string& path) {
    if (path.empty()) return Error("no folder given");
    FilePtr file(g_file_new_for_path(path.c_str()));
    std::unique_ptr<char, decltype(&g_free)> uri(g_file_get_uri(file.get()), &g_free);
    GError* err = nullptr;
    AppInfoPtr app(g_file_query_default_handler(file.get(), nullptr, &err));
    if (!app) return take_error(err, "no handler for the folder");
    hand_over(std::move(app), uri.get(), "opening a folder failed", in_flight_);
    return {};
}

Status LinuxOpener::spawn(const std::string& program, const std::vector<std::string>& args) {
    if (program.empty()) return Error("no program given");
    std::vector<std::string> owned;
    owned.reserve(args.size() + 1);
    owned.push_back(program);
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);

    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL |
                                                G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
    GError* err = nullptr;
    gchar** env = child_environment();
    const bool started = g_spawn_async(nullptr, argv.data(), env, flags, nullptr, nullptr, nullptr, &err);
    g_strfreev(env);
    if (!started) return take_error(err, "cannot start the program");
    return {};
}

Result<std::unique_ptr<Opener>> Opener::create() { return std::unique_ptr<Opener>(std::make_unique<LinuxOpener>()); }

}  // namespace tavrin::platform
