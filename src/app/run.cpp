#include "app/run.h"

#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "app/commands/table.h"
#include "app/setup.h"
#include "lib/core/uptime.h"
#include "lib/log/log.h"
#include "lib/log/logger.h"
#include "lib/log/panic.h"
#include "lib/settings/platform_api.h"
#include "livekit/room.h"
#include "platform/capture.h"
#include "platform/clipboard.h"
#include "platform/credential_store.h"
#include "platform/displays.h"
#include "platform/input.h"
#include "platform/tray.h"
#include "platform/opener.h"
#include "platform/single_instance.h"
#include "platform/update_installer.h"
#include "platform/window_system.h"
#include "shell/app.h"
#include "shell/app_context.h"
#include "update/feed_update_facility.h"

namespace tavrin::app {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// Builds the compiled context on a thread with an 8 MiB stack while the main
// thread waits for it.
shell::AppContext build_context_on_big_stack() {
    struct Job {
        std::optional<shell::AppContext> context;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStackBytes);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
            set_thread_name("tavrin-context");
            static_cast<Job*>(arg)->context = shell::build_app_context();
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) panic(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    pthread_join(thread, nullptr);
    return std::move(*job.context);
}

std::string current_dir() {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    return ec ? std::string() : cwd.string();
}

template <class T>
Result<std::shared_ptr<T>> shared(Result<std::unique_ptr<T>> made) {
    if (!made) return made.error();
    return std::shared_ptr<T>(std::move(*made));
}

// The updater of the build's signed feed. The installer is made before
// anything can move the program; the restart gets the same command line.
std::shared_ptr<update::UpdateFacility> feed_updater(const shell::AppContext& context,
                                                     std::shared_ptr<platform::UpdateInstaller> installer,
                                                     std::vector<std::string> argv) {
    update::UpdaterConfig config;
    config.endpoint = context.update_manifest_url();
    config.pubkey = context.config.plugins.at("updater").at("pubkey").get<std::string>();
    config.current_version = context.package.version;
    // Log lines reach the file as they are written; the console may buffer.
    auto flush = [] { std::fflush(nullptr); };
    return std::make_shared<update::FeedUpdateFacility>(std::move(config), std::move(installer), std::move(argv),
                                                        std::move(flush));
}

// The Linux facilities, made on the main thread once the window loop runs.
Result<PlatformServices> linux_platform(std::shared_ptr<update::UpdateFacility> updater) {
    PlatformServices p;
    p.updater = std::move(updater);
    auto credentials = shared(platform::CredentialStore::create());
    if (!credentials) return credentials.error();
    auto displays = shared(platform::Displays::create());
    if (!displays) return displays.error();
    auto capture = shared(platform::ScreenCaptureLibrary::create());
    if (!capture) return capture.error();
    auto rooms = shared(livekit::RoomClient::create());
    if (!rooms) return rooms.error();
    auto tray = shared(platform::Tray::create());
    if (!tray) return tray.error();
    p.credentials = std::move(*credentials);
    p.displays = std::move(*displays);
    p.capture = std::move(*capture);
    p.rooms = std::move(*rooms);
    p.tray = std::move(*tray);
    p.input.make_engine = [] { return platform::InputEngine::create(); };
    p.input.make_clipboard = []() -> input::DesktopInjector::ClipboardFactory::result_type {
        return shared(platform::Clipboard::create());
    };
    // The mirror watches the clipboard with a connection of its own; without
    // one the clipboard is simply not mirrored.
    if (auto clipboard = shared(platform::Clipboard::create())) p.clipboard = std::move(*clipboard);
    return p;
}

}  // namespace

void on_second_instance(shell::App& app, const std::vector<std::string>& argv, const std::string& cwd) {
    log::info(log::kLib, "single-instance: druga instancja odrzucona", {{"argv", argv}, {"cwd", cwd}});
    app.show_and_focus("main");
}

void run(int argc, char** argv) {
    // The application's uptime counts from here.
    mark_process_start();
    // What an update's restart hands on: the environment as the user gave it,
    // before the web engine's settings are added below.
    std::vector<std::string> environment = platform::current_environment();
    // Standard output may be a pipe whose reader goes away: its lines are then
    // lost (the logger says so on standard error), not the whole program.
    std::signal(SIGPIPE, SIG_IGN);
    // Screen frames are megabytes each and come and go on many threads; a
    // heap per thread would keep each one's peak.
    mallopt(M_ARENA_MAX, 2);
    log::init_logging();
    install_panic_hook();
    // Per-monitor DPI awareness is a Windows notion; X11 coordinates are
    // physical pixels already.
    log::info(log::kLib, std::string("tavrin-desktop starting v") + std::string(app_version()));

    shell::AppContext context = build_context_on_big_stack();

    // One instance per user session, decided before any window exists.
    platform::SecondStart self{std::vector<std::string>(argv, argv + argc), current_dir()};
    auto instance = platform::acquire_single_instance(context.config.identifier, self);
    if (!instance) {
        // Not a fault of the program (an instance that hangs, a folder we may
        // not use): say so and end without the crash report.
        const std::string message = "error while running tavrin application: " + instance.error().text();
        log::error(log::kLib, message);
        std::fprintf(stderr, "tavrin-desktop: %s\n", message.c_str());
        std::exit(1);
    }
    if (instance->role == platform::InstanceRole::HandedOver) std::exit(0);

    // A program that cannot be replaced (a build tree, an unknown path) still
    // checks the feed; it downloads nothing and its installs fail with the
    // installer's reason. The only instance of this session tidies what an
    // interrupted install left, before anything of the install is used.
    std::shared_ptr<platform::UpdateInstaller> installer;
    if (auto made = platform::UpdateInstaller::create(std::move(environment))) installer = std::move(*made);
    if (installer) {
        if (auto repaired = installer->repair_at_start(); !repaired) {
            log::warn(log::kLib, "aktualizacja: nie udalo sie uporzadkowac instalacji",
                      {{"error", repaired.error().text()}});
        }
    }
    auto updater = feed_updater(context, std::move(installer), self.argv);

    auto windows = platform::WindowSystem::create();
    if (!windows) panic("error while running tavrin application: " + windows.error().text());
    auto opener = platform::Opener::create();
    if (!opener) panic("error while running tavrin application: " + opener.error().text());

    shell::App app(context, **windows, **opener);
    // Commands reach the services once set-up has built them; none arrives
    // before, since set-up runs on the main thread where calls are delivered.
    std::shared_ptr<Services> services;
    app.set_invoke_handler([&services](shell::App&, shell::Invocation& call) {
        return services && invoke_handler(*services, call);
    });
    instance->instance->on_second_start([&app](platform::SecondStart start) {
        app.run_on_main([&app, start = std::move(start)] { on_second_instance(app, start.argv, start.cwd); });
    });

    int code = app.run([&services, &updater](shell::App& ready) {
        auto platform = linux_platform(updater);
        if (!platform) panic("Failed to setup app: " + platform.error().text());
        auto built = setup_app(ready, std::move(*platform));
        if (!built) panic("Failed to setup app: " + built.error().text());
        services = std::move(*built);
        // Started here, not in setup_app: it runs for the life of the
        // process, which a test's services do not have.
        async::spawn(services->updates->update_loop());
        async::spawn(services->lessons->poll_forever(services->options.lesson_poll));
    });
    if (services) services->stop();
    std::fflush(stdout);
    std::_Exit(code);
}

}  // namespace tavrin::app
