// The consent window: one window labelled "consent" showing "consent.html".
// Window calls block until the main thread has done them, so they run on the
// blocking pool, never on a runtime worker.
#pragma once

#include "lib/async/runtime.h"
#include "platform/window_system.h"
#include "shell/window_host.h"

namespace tavrin::consent {

inline constexpr const char* kConsentWindowLabel = "consent";

platform::WindowSettings consent_window_settings();

// Creates the window unless one exists; an existing one is left exactly as
// it is (not shown again, not focused). A failure is logged. Null host: nothing.
async::Task<void> show_consent_window(shell::WindowHost* windows);

// Closes the window when it exists; a failure is ignored. Null host: nothing.
async::Task<void> close_consent_window(shell::WindowHost* windows);

}  // namespace tavrin::consent
