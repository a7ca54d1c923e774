/*
 * Drives an update from the feed check to the restart, around a shared slot that holds the update
 * waiting to be installed. A check fills the slot; an install attempt takes the update out and
 * puts it back when it fails. The `installing` flag keeps attempts apart, while install_gate_ lets
 * a quit wait for the stretch that changes files. Teacher connection and quitting are asked about
 * again after the download, since both can change during a co_await.
 */
#include "update/update_policy.h"

#include <utility>

#include "lib/core/text_file.h"
#include "lib/log/log.h"
#include "update/attempt_guard.h"

namespace tavrin::update {
namespace {

constexpr const char* kQuitting = "Program się zamyka — aktualizacja zainstaluje się przy następnym uruchomieniu";

constexpr const char* kInstalledForNextStart =
    "Program się zamyka — nowa wersja uruchomi się przy następnym uruchomieniu";

constexpr const char* kTeacherConnected =
    "Trwa połączenie z nauczycielem — aktualizacja zainstaluje się sama po jego zakończeniu";

// The shared_ptr parameter lives in the coroutine's frame, so the policy stays alive until the
// cycle ends, whoever else lets go of it.
async::Task<void> spawned_cycle(std::shared_ptr<UpdatePolicy> policy) { co_await policy->run_update_cycle(); }

}  // namespace

UpdatePolicy::UpdatePolicy(UpdatePolicyDeps deps) : deps_(std::move(deps)) {}

std::uint64_t UpdatePolicy::now() const { return deps_.now_secs ? deps_.now_secs() : unix_now_secs(); }

// Either sign is enough: the application's callback, or the gate that wait_for_install has shut.
// Without a callback the gate alone decides.
bool UpdatePolicy::quitting() const { return (deps_.quitting && deps_.quitting()) || install_gate_.shut(); }

Status UpdatePolicy::replaceable() {
    auto answer = deps_.facility->replaceable();
    // Once per process: the answer does not change while it runs.
    if (!answer && !unreplaceable_logged_.exchange(true)) {
        log::info(log::kLib, "aktualizacja: tej kopii programu nie da się zastąpić — nie pobieram",
                  {{"powod", answer.error().text()}});
    }
    return answer;
}

async::Task<bool> UpdatePolicy::teacher_connected() {
    if (!deps_.teacher_connected) co_return false;
    co_return co_await deps_.teacher_connected();
}

// An empty `available` means either that nothing is newer or that the check was skipped for a
// teacher; errors are kept for an updater that is not ready or a failed check. A manual check runs
// during a teacher connection too.
async::Task<Result<UpdateCheck>> UpdatePolicy::check_for_update(bool manual) {
    UpdateCheck result{std::nullopt, deps_.current_version};
    auto& pending = *deps_.pending;
    if (!manual && co_await teacher_connected()) {
        pending.deferred.store(true);
        log::debug(log::kLib, "aktualizacja: trwa polaczenie z nauczycielem - pomijam sprawdzenie");
        co_return result;
    }
    // Cleared before the outcome is known: a check that fails from here on does not count as
    // skipped.
    pending.deferred.store(false);

    if (auto ready = deps_.facility->ready(); !ready) {
        log::warn(log::kLib, "aktualizacja: updater niedostepny", {{"error", ready.error().text()}});
        co_return Error("updater niedostepny: " + ready.error().text());
    }
    auto found = co_await deps_.facility->check();
    if (!found) {
        log::warn(log::kLib, "aktualizacja: sprawdzenie nieudane", {{"error", found.error().text()}});
        co_return Error("sprawdzenie nieudane: " + found.error().text());
    }
    // Two layers: the Result was tested above, this tests the optional inside it. An update
    // already in the slot stays there.
    if (!*found) {
        log::debug(log::kLib, "aktualizacja: brak nowszej wersji");
        co_return result;
    }
    FoundUpdate update = std::move(**found);
    log::info(log::kLib, "aktualizacja: dostepna nowa wersja",
              {{"current", update.current_version}, {"available", update.version}});
    // Copied now because `update` is moved into the slot before the event and the result need its
    // version.
    const std::string version = update.version;
    {
        auto slot = co_await pending.update.lock();
        *slot = std::move(update);
    }
    if (deps_.events) deps_.events->emit(kAvailableEvent, shell::json(version));
    result.available = version;
    co_return result;
}

async::Task<Status> UpdatePolicy::install_pending_update(bool automatic) {
    auto& pending = *deps_.pending;
    if (quitting()) co_return Error(kQuitting);
    if (co_await teacher_connected()) co_return Error(kTeacherConnected);
    // Claims the attempt. A caller that finds the flag already set must leave it alone, as it
    // belongs to the running attempt. From here on, a path that gives up has to clear it again, or
    // no later attempt could start.
    if (pending.installing.exchange(true)) co_return Error("Instalacja już trwa");

    std::optional<FoundUpdate> taken;
    {
        auto slot = co_await pending.update.lock();
        // The exchange leaves the slot truly empty; a plain move would leave an optional that
        // still has a value, and run_update_cycle would take it for a stored update.
        taken = std::exchange(*slot, std::nullopt);
    }
    if (!taken) {
        // Only the flag needs undoing: there is no update to put back and the installing state has
        // not been shown yet.
        pending.installing.store(false);
        co_return Error("Brak przygotowanej aktualizacji");
    }
    FoundUpdate update = std::move(*taken);

    // Applies to automatic attempts only, so the student can still install the same version by
    // hand. It stops a loop in which each start installs a version and comes up as the old one.
    if (automatic && attempt_guard_refuses(read_attempt_file(deps_.attempt_file), update.version, now())) {
        log::warn(log::kLib,
                  "aktualizacja: ta wersja była już instalowana automatycznie, a apka wciąż jest starsza — nie "
                  "zapętlam restartów",
                  {{"version", update.version}});
        auto restore = restore_pending_update(std::move(update));
        co_await std::move(restore);
        co_return Error("Ta wersja była niedawno instalowana — spróbuj ręcznie");
    }

    if (auto can = replaceable(); !can) {
        auto restore = restore_pending_update(std::move(update));
        co_await std::move(restore);
        co_return Error("Tej kopii programu nie da się zaktualizować: " + can.error().text());
    }

    log::info(log::kLib, "aktualizacja: pobieram i instaluję", {{"version", update.version}, {"auto", automatic}});
    set_update_installing_ui(true);

    // The artifact's file goes with `artifact`: when this returns, or inside install.
    auto artifact = co_await deps_.facility->download(update);
    if (!artifact) {
        log::error(log::kLib, "aktualizacja: pobranie nieudane", {{"error", artifact.error().text()}});
        auto restore = restore_pending_update(std::move(update));
        co_await std::move(restore);
        co_return Error("Pobranie nieudane: " + artifact.error().text());
    }
    // A connection may have begun during the transfer. The downloaded file is given up here and
    // only the FoundUpdate is kept, so the next attempt downloads again.
    if (co_await teacher_connected()) {
        log::info(log::kLib, "aktualizacja: w trakcie pobierania zaczęło się połączenie — odkładam");
        auto restore = restore_pending_update(std::move(update));
        co_await std::move(restore);
        co_return Error(kTeacherConnected);
    }
    // From here to the end of the attempt a quit waits for it.
    auto pass = install_gate_.enter();
    // The gate may still be open although the callback already reports a quit, so both are asked.
    if (!pass || quitting()) {
        log::info(log::kLib, "aktualizacja: program się zamyka — nie instaluję");
        auto restore = restore_pending_update(std::move(update));
        co_await std::move(restore);
        co_return Error(kQuitting);
    }
    // Written before the install, because a successful restart never comes back to this function.
    // Manual attempts are recorded as well. A failed write is ignored and does not stop the
    // install.
    if (deps_.attempt_file) (void)write_file_atomic(*deps_.attempt_file, attempt_record(update.version, now()));

    if (auto installed = deps_.facility->install(std::move(*artifact)); !installed) {
        log::error(log::kLib, "aktualizacja: instalacja nieudana", {{"error", installed.error().text()}});
        auto restore = restore_pending_update(std::move(update));
        co_await std::move(restore);
        co_return Error("Instalacja nieudana: " + installed.error().text());
    }
    // Unlike the failures, this path restores nothing: the slot stays empty and the flag set, so
    // this process makes no second attempt at a version already on disk.
    if (quitting()) {
        // The quit waited for the files; the new version starts next time.
        log::info(log::kLib,
                  "aktualizacja: zainstalowana — program się zamyka, nowa wersja uruchomi się następnym razem");
        co_return Error(kInstalledForNextStart);
    }
    log::info(log::kLib, "aktualizacja: zainstalowana, restartuje");
    auto restarted = deps_.facility->restart();
    // Still here: the new version could not be started. Its files go back, so
    // that this process's own (the room library above all) are on disk again,
    // and the attempt is undone like any failed one.
    log::error(log::kLib, "aktualizacja: restart nieudany", {{"error", restarted.error().text()}});
    // Runs while `pass` is still held, so a quit also waits for the old files to be put back. A
    // failure is only logged; the attempt is restored either way.
    if (auto undone = deps_.facility->undo_install(); !undone) {
        log::error(log::kLib, "aktualizacja: nie udalo sie przywrocic poprzedniej wersji",
                   {{"error", undone.error().text()}});
    }
    // The file changes are over, so a waiting quit is let go before the co_await on the slot's
    // lock.
    pass.reset();
    auto restore = restore_pending_update(std::move(update));
    co_await std::move(restore);
    co_return Error("Restart nieudany: " + restarted.error().text());
}

// Fills the slot before clearing the flag: in the reverse order a new attempt could start in
// between and find no update.
async::Task<void> UpdatePolicy::restore_pending_update(FoundUpdate update) {
    {
        auto slot = co_await deps_.pending->update.lock();
        *slot = std::move(update);
    }
    deps_.pending->installing.store(false);
    set_update_installing_ui(false);
}

void UpdatePolicy::set_update_installing_ui(bool installing) {
    if (deps_.tray_status) {
        if (installing) deps_.tray_status("Aktualizuję Zadivavoa Tavrin…", "Aktualizuję…");
        else deps_.tray_status(std::nullopt, std::nullopt);
    }
    if (deps_.events) deps_.events->emit(kInstallingEvent, shell::json(installing));
}

async::Task<void> UpdatePolicy::run_update_cycle() {
    if (quitting()) {
        log::debug(log::kLib, "aktualizacja: program się zamyka — cyklu nie zaczynam");
        co_return;
    }
    bool stored = false;
    {
        auto slot = co_await deps_.pending->update.lock();
        stored = slot->has_value();
    }
    // A stored update goes straight to the install without asking the feed again.
    if (!stored) {
        auto checked = co_await check_for_update(false);
        if (!checked || !checked->available) co_return;
    }
    // A copy that cannot be replaced downloads nothing; it said why once.
    if (!replaceable()) co_return;
    auto installed = co_await install_pending_update(true);
    if (!installed) log::info(log::kLib, "aktualizacja: instalacja odłożona", {{"powod", installed.error().text()}});
}

// The coroutine holds only `this`, so whoever runs it must keep the policy alive. The pause
// follows the cycle: one that takes 5 minutes puts 35 minutes between two starts.
async::Task<void> UpdatePolicy::update_loop() {
    for (;;) {
        co_await run_update_cycle();
        co_await async::sleep_for(kCyclePause);
    }
}

bool UpdatePolicy::wait_for_install(std::chrono::milliseconds limit) {
    // The call with a zero limit shuts the gate and returns at once when no install is inside, so
    // the log speaks of waiting only when there is something to wait for. The default limit is
    // logged as 30000.
    if (install_gate_.shut_and_wait(std::chrono::milliseconds(0))) return true;
    log::info(log::kLib, "zamykanie: czekam na koniec instalacji aktualizacji", {{"limit_ms", limit.count()}});
    if (install_gate_.shut_and_wait(limit)) return true;
    log::warn(log::kLib, "zamykanie: instalacja aktualizacji nie skończyła się w czasie — kończę mimo to",
              {{"limit_ms", limit.count()}});
    return false;
}

void UpdatePolicy::resume_deferred_update() {
    // The quit's own revoke ends a teacher connection too: that is no reason
    // to update.
    if (quitting()) return;
    auto& pending = *deps_.pending;
    bool start = pending.deferred.load();
    if (!start) {
        auto slot = pending.update.try_lock();
        // Held by someone else right now: something is going on, so look again.
        start = !slot || (*slot)->has_value();
    }
    // shared_from_this needs a policy owned by a shared_ptr. A needless start does little harm:
    // the cycle looks at the slot itself, and the `installing` flag turns away a second attempt.
    if (start) async::spawn(spawned_cycle(shared_from_this()));
}

}  // namespace tavrin::update
