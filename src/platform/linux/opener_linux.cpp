// Opens URLs and folders through GIO's default handlers and starts programs
// with g_spawn_async: no shell is involved, and without DO_NOT_REAP_CHILD
// GLib double-forks, so no zombie is left behind.
#include "platform/opener.h"

#include <gio/gio.h>

#include <memory>

namespace tavrin::platform {
namespace {

Error take_error(GError* err, const char* fallback) {
    Error out((err && err->message) ? err->message : fallback);
    if (err) g_error_free(err);
    return out;
}

Status launch_default(const char* uri) {
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(uri, nullptr, &err)) return take_error(err, "no handler for the address");
    return {};
}

class LinuxOpener final : public Opener {
public:
    Status open_url(const std::string& url) override { return launch_default(url.c_str()); }

    Status open_folder(const std::string& path) override {
        if (path.empty()) return Error("no folder given");
        std::unique_ptr<GFile, decltype(&g_object_unref)> file(g_file_new_for_path(path.c_str()), &g_object_unref);
        std::unique_ptr<char, decltype(&g_free)> uri(g_file_get_uri(file.get()), &g_free);
        return launch_default(uri.get());
    }

    Status spawn(const std::string& program, const std::vector<std::string>& args) override {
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
        if (!g_spawn_async(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, nullptr, &err)) {
            return take_error(err, "cannot start the program");
        }
        return {};
    }
};

}  // namespace

Result<std::unique_ptr<Opener>> Opener::create() { return std::unique_ptr<Opener>(std::make_unique<LinuxOpener>()); }

}  // namespace tavrin::platform
