// The program's four windows with the real pages over the GTK backend:
// "main", "consent", "overlay" and "overlay-frame". Prints "ready" once the
// pages with scripts have called the core, then runs until standard input
// closes. Every command is answered with null.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "consent/consent_window.h"
#include "overlay/overlay_windows.h"
#include "platform/opener.h"
#include "platform/window_system.h"
#include "shell/app.h"
#include "shell/app_context.h"

namespace {

using namespace tavrin;

// Reports success and does nothing, so the pages cannot open a browser or folder or start a
// process during a run.
struct NoOpener final : platform::Opener {
    Status open_url(const std::string&) override { return {}; }
    Status open_folder(const std::string&) override { return {}; }
    Status spawn(const std::string&, const std::vector<std::string>&) override { return {}; }
};

}  // namespace

int main() {
    auto system = platform::WindowSystem::create();
    if (!system) {
        std::fprintf(stderr, "%s\n", system.error().text().c_str());
        return 2;
    }
    shell::AppContext context = shell::build_app_context();
    NoOpener opener;
    shell::App app(context, **system, opener);
    // Guards called, which the invoke handler fills while the driver thread reads it.
    std::mutex mutex;
    std::set<std::string> called;
    app.set_invoke_handler([&](shell::App&, shell::Invocation& call) {
        {
            // The inner scope releases the lock before the reply is sent.
            std::lock_guard lock(mutex);
            called.insert(call.window_label);
        }
        call.reply(shell::json(nullptr));
        return true;
    });
    overlay::OverlayWindows overlays(app, app, std::make_shared<overlay::Overlays>());
    std::thread driver;
    const int code = app.run([&](shell::App& a) {
        if (auto built = a.create_window(consent::consent_window_settings()); !built) {
            std::fprintf(stderr, "%s\n", built.error().text().c_str());
            a.exit(2);
            return;
        }
        // Waiting for the pages and for standard input happens on its own thread, so that this
        // callback returns and app.run can go on.
        driver = std::thread([&] {
            if (auto shown = overlays.show_overlays({0, 0, 1280, 800}); !shown) {
                std::fprintf(stderr, "%s\n", shown.error().text().c_str());
                app.exit(2);
                return;
            }
            auto all_called = [&] {
                std::lock_guard lock(mutex);
                // "overlay-frame" is not waited for, since only pages with scripts call the core.
                return called.contains("main") && called.contains("consent") && called.contains("overlay");
            };
            // 600 rounds of 50 ms give the pages about 30 seconds. After that a failure line is
            // printed, but the program still runs until its input closes.
            for (int i = 0; i < 600 && !all_called(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // endl flushes, so a reader on a pipe sees the line at once.
            std::cout << (all_called() ? "ready" : "pages did not load") << std::endl;
            std::string line;
            // Lines read are dropped; only the end of input matters.
            while (std::getline(std::cin, line)) {
            }
            app.exit(0);
        });
    });
    // The driver never starts if the consent window fails, and joining an empty thread would
    // throw. Once started it must be joined, because it uses locals of main.
    if (driver.joinable()) driver.join();
    return code;
}
