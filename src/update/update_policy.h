// When the application looks for an update and when it installs one: at
// start and every half hour, on the student's request, and as soon as a
// teacher connection ends; never while a teacher is connected, never twice at
// once, and an automatic install of one version not again within six hours.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/async/runtime.h"
#include "lib/core/result.h"
#include "shell/event_sink.h"
#include "update/install_gate.h"
#include "update/pending_update.h"
#include "update/update_facility.h"

namespace tavrin::update {

// Payload: the new version's text.
inline constexpr const char* kAvailableEvent = "update:available";
// Payload true while an install runs, false when it failed.
inline constexpr const char* kInstallingEvent = "update:installing";

// What a check found: the new version (none when nothing is newer) and the running one.
struct UpdateCheck {
    std::optional<std::string> available;
    std::string current;
};

struct UpdatePolicyDeps {
    std::shared_ptr<PendingUpdate> pending;
    std::shared_ptr<UpdateFacility> facility;
    // kAvailableEvent and kInstallingEvent go here.
    shell::EventSink* events = nullptr;
    // True while a control request is pending, granted or active, or the screen is shared.
    std::function<async::Task<bool>()> teacher_connected;
    // The tray icon's tooltip and title while installing, none to remove them.
    std::function<void(const std::optional<std::string>& tooltip, const std::optional<std::string>& title)>
        tray_status;
    // The running version, as the application's package states it.
    std::string current_version;
    // The "update_attempt" file; none when there is no configuration folder.
    std::optional<std::filesystem::path> attempt_file;
    std::function<std::uint64_t()> now_secs;  // empty: the wall clock
    // True once the program has begun to quit: from then on no cycle starts
    // and nothing is installed (an install would restart the program instead
    // of ending it). Empty: never.
    std::function<bool()> quitting;
};

class UpdatePolicy : public std::enable_shared_from_this<UpdatePolicy> {
public:
    static constexpr std::chrono::seconds kCyclePause{1800};
    // How long quitting waits for an install that is changing files.
    static constexpr std::chrono::seconds kQuitWaitLimit{30};

    explicit UpdatePolicy(UpdatePolicyDeps deps);

    async::Task<Result<UpdateCheck>> check_for_update(bool manual);
    // Returns only with the reason nothing was installed: success ends this process.
    async::Task<Status> install_pending_update(bool automatic);
    async::Task<void> run_update_cycle();
    // A cycle at once, then one 1800 s after the end of each; never ends.
    // Once quitting has begun a cycle does nothing.
    async::Task<void> update_loop();
    // From an event listener when a teacher connection ended: starts a cycle
    // when one was skipped or an update waits. Never waits.
    void resume_deferred_update();
    // Quitting: from now on no install begins; waits up to `limit` for one
    // that is changing files to end (a swap cut off is repaired at the next
    // start, but one that ends is better). False when it did not end in time.
    bool wait_for_install(std::chrono::milliseconds limit = kQuitWaitLimit);

    const std::shared_ptr<PendingUpdate>& pending() const { return deps_.pending; }

private:
    async::Task<void> restore_pending_update(FoundUpdate update);
    // The facility's answer, logged the first time it is no.
    Status replaceable();
    void set_update_installing_ui(bool installing);
    async::Task<bool> teacher_connected();
    bool quitting() const;
    std::uint64_t now() const;

    const UpdatePolicyDeps deps_;
    InstallGate install_gate_;
    std::atomic<bool> unreplaceable_logged_{false};
};

}  // namespace tavrin::update
