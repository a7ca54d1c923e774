/*
 * Opens and closes the consent window through the window host, looking it up by one shared label.
 * Each operation does its existence check and its action in a single job on the blocking pool, and
 * the caller waits for that job.
 */
#include "consent/consent_window.h"

#include "consent/targets.h"
#include "lib/log/log.h"

namespace tavrin::consent {

platform::WindowSettings consent_window_settings() {
    platform::WindowSettings s;
    s.label = kConsentWindowLabel;
    s.url = "consent.html";
    s.title = "Zadivavo Tavrin — prośba o sterowanie";
    s.width = 380;
    s.height = 420;
    s.resizable = false;
    s.always_on_top = true;
    s.focus = true;
    return s;
}

async::Task<void> show_consent_window(shell::WindowHost* windows) {
    if (!windows) co_return;
    // The job holds only the raw pointer, so the host must live until it has finished.
    auto op = async::run_blocking([windows]() -> Status {
        if (windows->window_exists(kConsentWindowLabel)) return {};
        return windows->build_window(consent_window_settings());
    });
    Status built = co_await std::move(op);
    if (!built) {
        log::error(kWindowTarget, "show_consent_window failed",
                   {{"error", "consent window builder: " + built.error().text()}});
    }
}

async::Task<void> close_consent_window(shell::WindowHost* windows) {
    if (!windows) co_return;
    auto op = async::run_blocking([windows] {
        // The result is dropped so that callers go on to emit their event even when closing fails.
        if (windows->window_exists(kConsentWindowLabel)) (void)windows->close_window_by_label(kConsentWindowLabel);
    });
    co_await std::move(op);
}

}  // namespace tavrin::consent
