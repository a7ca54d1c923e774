/*
 * Drives UpdatePolicy through checks, installs, cycles, resuming and quitting with a fake
 * facility, a fixed clock and recorded events, tray texts and log lines. The first part covers the
 * attempt file, whose text decides whether an automatic install of a version is refused as too
 * recent. The Policy fixture then shares the pending-update slot and the facility with the policy
 * under test, so a test sets a result or hook first, runs the policy, and reads the outcome from
 * the same objects. Messages are compared with their exact Polish text.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "lib/core/text_file.h"
#include "lib/async/block_on.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/recording_events.h"
#include "support/temp_tree.h"
#include "update/attempt_guard.h"
#include "support/update_doubles.h"
#include "update/update_policy.h"

namespace tavrin::update {
namespace {

using test::RecordingEvents;
using testing::FakeFacility;
using testing::found;

// Stands in for the clock in the guard table and in the fixture, so the ages of recorded attempts
// do not depend on when the tests run.
constexpr std::uint64_t kNow = 1'800'000'000;
constexpr const char* kTeacherText =
    "Trwa połączenie z nauczycielem — aktualizacja zainstaluje się sama po jego zakończeniu";

struct GuardCase {
    const char* file;
    const char* version;
    bool refuses;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of GuardCase.
// Without it a failing case would be shown as raw bytes.
void PrintTo(const GuardCase& c, std::ostream* out) { *out << '"' << c.file << "\" for " << c.version; }

class AttemptGuard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(AttemptGuard, ReadsTheFileLikeThePlainForm) {
    const auto& c = GetParam();
    EXPECT_EQ(attempt_guard_refuses(c.file, c.version, kNow), c.refuses) << "file: \"" << c.file << "\"";
}

// The window is 6 hours, 21600 s, and its far end is outside: 1800000000 - 1799978400 is exactly
// 21600 and allows the install, one second less refuses. A time in the future counts as recent. A
// time that is missing, negative, not a number or too large leaves the guard off. Any Unicode
// white space separates the two fields, and what follows the time is ignored. The literals with
// \xa0 and \x80 are split because a hex escape would otherwise swallow the digits behind it.
INSTANTIATE_TEST_SUITE_P(
    Table, AttemptGuard,
    ::testing::Values(GuardCase{"0.3.0 1799978401", "0.3.0", true},           // 21599 s ago
                      GuardCase{"0.3.0 1799978400", "0.3.0", false},          // exactly 6 h ago
                      GuardCase{"0.3.0 1799978401", "0.3.1", false},          // another version
                      GuardCase{"0.3.0 1900000000", "0.3.0", true},           // in the future
                      GuardCase{"0.3.0", "0.3.0", false},                      // no time
                      GuardCase{"0.3.0 abc", "0.3.0", false},                  // letters
                      GuardCase{"0.3.0 -5", "0.3.0", false},                   // negative
                      GuardCase{"0.3.0 +", "0.3.0", false},                    // lone plus
                      GuardCase{"0.3.0 99999999999999999999", "0.3.0", false},  // overflow
                      GuardCase{"", "0.3.0", false},
                      GuardCase{"0.3.0 +1799990000", "0.3.0", true},           // leading plus
                      GuardCase{"0.3.0\n1799990000\n", "0.3.0", true},         // line ends
                      GuardCase{"  0.3.0 \t\t 1799990000 extra", "0.3.0", true},
                      GuardCase{"0.3.0\xc2\xa0" "1799990000", "0.3.0", true},  // no-break space
                      GuardCase{"0.3.0\xe3\x80\x80" "1799990000", "0.3.0", true},  // ideographic space
                      GuardCase{"0.3.00 1799990000", "0.3.0", false}));         // byte for byte

TEST(AttemptFile, RecordAndUnreadableText) {
    EXPECT_EQ(attempt_record("0.3.0", 1799990000), "0.3.0 1799990000");
    test::TempTree tree;
    // No path, a missing file and undecodable text all read as "", which in the table above
    // refuses nothing. A damaged file therefore can't block updates.
    EXPECT_EQ(read_attempt_file(std::nullopt), "");
    EXPECT_EQ(read_attempt_file(tree.root() / "missing"), "");
    tree.write("bad", "0.3.0 \xff 1799990000");
    EXPECT_EQ(read_attempt_file(tree.root() / "bad"), "");  // not UTF-8: the guard is off
}

// Holds everything the policy touches. make() passes the callbacks `this` and a raw pointer to
// `events`, so a policy must not use them after its fixture is gone.
class Policy : public ::testing::Test {
protected:
    std::shared_ptr<UpdatePolicy> make(bool with_attempt_file = true) {
        UpdatePolicyDeps deps;
        deps.pending = pending;
        deps.facility = facility;
        deps.events = &events;
        // The coroutine reaches `this` through the closure, so the closure kept in the policy has
        // to live until the task has finished.
        deps.teacher_connected = [this]() -> async::Task<bool> { co_return teacher.load(); };
        deps.tray_status = [this](const std::optional<std::string>& tooltip, const std::optional<std::string>& title) {
            // The tray callback can run on the thread of an install, hence the lock. An absent
            // text is recorded as "-", so "-|-" means that tooltip and title were both reset.
            std::lock_guard lock(tray_mutex);
            tray.push_back(tooltip.value_or("-") + "|" + title.value_or("-"));
        };
        deps.current_version = "0.2.0";
        // Without this the path stays unset, as when there is no configuration folder.
        if (with_attempt_file) deps.attempt_file = attempt_path();
        deps.now_secs = [] { return kNow; };
        deps.quitting = [this] { return quitting.load(); };
        return std::make_shared<UpdatePolicy>(std::move(deps));
    }
    std::filesystem::path attempt_path() const { return tree.root() / "update_attempt"; }
    // Blocks until the attempt has ended and returns its final status. `automatic` tells an
    // install the program starts itself from one asked for by hand.
    Status install(UpdatePolicy& policy, bool automatic) {
        return async::block_on(policy.install_pending_update(automatic));
    }
    // Gives the version in the slot, or nullopt when it is empty. The pointer is passed as a
    // parameter, not captured, so the coroutine frame owns its own copy. The call waits for the
    // slot's lock and would hang if the test itself held it.
    std::optional<std::string> stored() {
        return async::block_on([](std::shared_ptr<PendingUpdate> p) -> async::Task<std::optional<std::string>> {
            auto slot = co_await p->update.lock();
            if (!slot->has_value()) co_return std::nullopt;
            co_return (*slot)->version;
        }(pending));
    }
    // Puts an update into the slot as if a check had found it, replacing what was there.
    void store(const std::string& version) {
        async::block_on([](std::shared_ptr<PendingUpdate> p, FoundUpdate u) -> async::Task<void> {
            auto slot = co_await p->update.lock();
            *slot = std::move(u);
        }(pending, found(version)));
    }
    std::string attempt_text() { return test::read_file(attempt_path()); }

    test::TempTree tree;
    std::shared_ptr<PendingUpdate> pending = std::make_shared<PendingUpdate>();
    std::shared_ptr<FakeFacility> facility = std::make_shared<FakeFacility>();
    RecordingEvents events;
    // Atomic because tests change these flags from facility hooks or while an install runs on
    // another thread.
    std::atomic<bool> teacher{false};
    std::atomic<bool> quitting{false};
    std::mutex tray_mutex;
    std::vector<std::string> tray;
};

TEST_F(Policy, AutomaticCheckSkipsWhileATeacherIsConnectedButAManualOneAsks) {
    auto policy = make();
    teacher = true;
    facility->check_result = std::optional<FoundUpdate>(found("0.3.0"));
    test::LogCapture log;

    auto skipped = async::block_on(policy->check_for_update(false));
    ASSERT_TRUE(skipped);
    // A skipped check is a success that reports no update, not an error. The deferred flag records
    // that a check is still owed, and resume_deferred_update acts on it later.
    EXPECT_EQ(skipped->available, std::nullopt);
    EXPECT_EQ(skipped->current, "0.2.0");
    EXPECT_TRUE(pending->deferred.load());
    EXPECT_EQ(facility->checks.load(), 0);
    EXPECT_EQ(log.count("aktualizacja: trwa polaczenie z nauczycielem - pomijam sprawdzenie"), 1u);

    auto manual = async::block_on(policy->check_for_update(true));
    ASSERT_TRUE(manual);
    EXPECT_EQ(manual->available, "0.3.0");
    // A manual check really asks the feed, so nothing is owed any more.
    EXPECT_FALSE(pending->deferred.load());
    EXPECT_EQ(stored(), "0.3.0");
    EXPECT_EQ(events.lines(), std::vector<std::string>{"update:available \"0.3.0\""});
    EXPECT_EQ(log.count("aktualizacja: dostepna nowa wersja current=\"0.2.0\" available=\"0.3.0\""), 1u)
        << log.lines();
    // ...and the install from the page waits for the teacher.
    auto refused = install(*policy, false);
    // Asking by hand does not override a teacher's connection for the install, only for the check.
    // The refusal leaves the update in the slot and the installing flag clear, so a later attempt
    // can go ahead.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), kTeacherText);
    EXPECT_EQ(stored(), "0.3.0");
    EXPECT_FALSE(pending->installing.load());
}

TEST_F(Policy, CheckFailuresKeepTheStoredUpdate) {
    auto policy = make();
    store("0.3.0");
    pending->deferred = true;

    facility->check_result = Error("HTTP 404");
    auto failed = async::block_on(policy->check_for_update(false));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "sprawdzenie nieudane: HTTP 404");
    // The feed was asked, even though it failed, so the deferred flag goes off.
    EXPECT_FALSE(pending->deferred.load());

    // Finding nothing is a success with an empty version, unlike the failure above. Neither
    // outcome empties the slot.
    facility->check_result = std::optional<FoundUpdate>{};
    auto none = async::block_on(policy->check_for_update(false));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->available, std::nullopt);

    // The facility's readiness is a separate step with its own message, and its failure wins over
    // the check result that is still set from before.
    facility->ready_result = Error("bad public key");
    auto unavailable = async::block_on(policy->check_for_update(true));
    ASSERT_FALSE(unavailable);
    EXPECT_EQ(unavailable.error().text(), "updater niedostepny: bad public key");
    EXPECT_EQ(stored(), "0.3.0");
    EXPECT_TRUE(events.lines().empty());
}

// Fixes the order of the reasons: teacher, then an attempt already running, then an empty slot.
// The state is changed one step at a time so that each reason shows once those ahead of it are
// gone.
TEST_F(Policy, RefusalsComeInTheirOrder) {
    auto policy = make();
    // Teacher first: even a running attempt is not mentioned.
    pending->installing = true;
    teacher = true;
    EXPECT_EQ(install(*policy, false).error().text(), kTeacherText);
    teacher = false;
    EXPECT_EQ(install(*policy, false).error().text(), "Instalacja już trwa");
    EXPECT_TRUE(pending->installing.load());  // it belongs to the running attempt
    pending->installing = false;
    EXPECT_EQ(install(*policy, false).error().text(), "Brak przygotowanej aktualizacji");
    // An attempt that finds the slot empty must give back its claim, or later ones would be
    // refused as already running.
    EXPECT_FALSE(pending->installing.load());
    EXPECT_EQ(facility->downloads.load(), 0);
}

TEST_F(Policy, AutomaticInstallOfARecentVersionIsRefusedAndTheUpdateKept) {
    auto policy = make();
    store("0.3.0");
    // Recorded 100 s before kNow, well within the 6 hours, and for the same version as the stored
    // update.
    ASSERT_TRUE(write_file_atomic(attempt_path(), "0.3.0 " + std::to_string(kNow - 100)));
    test::LogCapture log;

    auto refused = install(*policy, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Ta wersja była niedawno instalowana — spróbuj ręcznie");
    EXPECT_EQ(log.count("nie zapętlam restartów version=\"0.3.0\""), 1u) << log.lines();
    EXPECT_EQ(stored(), "0.3.0");
    EXPECT_FALSE(pending->installing.load());
    // There is no "true" before this "false": the guard refuses before the install is announced,
    // yet the page is still told that none is running.
    EXPECT_EQ(events.lines(), std::vector<std::string>{"update:installing false"});
    EXPECT_EQ(facility->downloads.load(), 0);

    // By hand the file does not count.
    auto manual = install(*policy, false);
    ASSERT_FALSE(manual);
    EXPECT_EQ(manual.error().text(), "Restart nieudany: exec refused by the test");
    EXPECT_EQ(facility->installs.load(), 1);
    // The manual attempt replaced the old time with the present one, so the 6 hours start again.
    EXPECT_EQ(attempt_text(), "0.3.0 " + std::to_string(kNow));
}

TEST_F(Policy, ASuccessfulInstallWritesTheAttemptThenRestarts) {
    auto policy = make();
    store("0.3.0");
    test::LogCapture log;
    auto outcome = install(*policy, true);
    EXPECT_EQ(facility->restarts.load(), 1);
    // A restart replaces this image without running destructors: the download is gone before.
    EXPECT_FALSE(facility->download_left_at_restart.load());
    // The record has to be on disk before the restart, because the program that starts next reads
    // it to avoid installing the same version in a loop.
    EXPECT_EQ(attempt_text(), "0.3.0 " + std::to_string(kNow));
    EXPECT_EQ(log.count("aktualizacja: pobieram i instaluję version=\"0.3.0\" auto=true"), 1u) << log.lines();
    EXPECT_EQ(log.count("aktualizacja: zainstalowana, restartuje"), 1u);
    // The restart failing here is the double's doing.
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text(), "Restart nieudany: exec refused by the test");
}

// A restart that fails leaves a program that runs on: its own files go back,
// and the attempt is undone like any failed one, so that the next is allowed.
TEST_F(Policy, AFailedRestartPutsTheFilesAndTheStateBack) {
    auto policy = make();
    store("0.3.0");
    test::LogCapture log;
    auto outcome = install(*policy, false);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text(), "Restart nieudany: exec refused by the test");
    EXPECT_EQ(log.count("aktualizacja: restart nieudany error=\"exec refused by the test\""), 1u) << log.lines();
    EXPECT_EQ(facility->undos.load(), 1);
    EXPECT_FALSE(pending->installing.load());
    EXPECT_EQ(stored(), "0.3.0");
    // The busy texts are set first and then cleared again; if they stayed, the tray would show an
    // update that is no longer running.
    EXPECT_EQ(tray, (std::vector<std::string>{"Aktualizuję Zadivavoa Tavrin…|Aktualizuję…", "-|-"}));
    EXPECT_EQ(events.lines(), (std::vector<std::string>{"update:installing true", "update:installing false"}));

    // Putting the files back can fail too: the state is put back all the same.
    facility->undo_result = Error("exchange refused");
    auto again = install(*policy, false);
    ASSERT_FALSE(again);
    // The caller still gets the restart's error. The failure to put the files back goes to the log
    // alone.
    EXPECT_EQ(again.error().text(), "Restart nieudany: exec refused by the test");
    EXPECT_EQ(facility->installs.load(), 2);
    EXPECT_EQ(log.count("nie udalo sie przywrocic poprzedniej wersji error=\"exchange refused\""), 1u) << log.lines();
    EXPECT_FALSE(pending->installing.load());
    EXPECT_EQ(stored(), "0.3.0");
}

// Checked before anything is downloaded; said once per process.
TEST_F(Policy, ACopyThatCannotBeReplacedDownloadsNothingAndSaysWhyOnce) {
    auto policy = make();
    facility->check_result = std::optional<FoundUpdate>(found("0.3.0"));
    facility->replaceable_result = Error("this user may not change /usr/bin");
    test::LogCapture log;
    // The first cycle finds the update and stores it, and the second comes back to the stored one.
    // Both stop before the download, but the reason is logged once.
    async::block_on(policy->run_update_cycle());
    async::block_on(policy->run_update_cycle());
    EXPECT_EQ(facility->downloads.load(), 0);
    EXPECT_EQ(log.count("aktualizacja: tej kopii programu nie da się zastąpić — nie pobieram "
                        "powod=\"this user may not change /usr/bin\""),
              1u)
        << log.lines();
    EXPECT_EQ(log.count("aktualizacja: instalacja odłożona"), 0u) << log.lines();

    auto manual = install(*policy, false);
    ASSERT_FALSE(manual);
    // A manual install is told the reason through its result each time, even though the log line
    // is not repeated.
    EXPECT_EQ(manual.error().text(), "Tej kopii programu nie da się zaktualizować: this user may not change /usr/bin");
    EXPECT_EQ(facility->downloads.load(), 0);
    EXPECT_EQ(stored(), "0.3.0");
    EXPECT_FALSE(pending->installing.load());
    EXPECT_EQ(log.count("tej kopii programu nie da się zastąpić"), 1u);
}

// Quitting does not cut an install off in the middle: it waits, within its
// limit, and the installed version starts next time instead of now.
TEST_F(Policy, QuittingWaitsForAnInstallInProgress) {
    auto policy = make();
    store("0.3.0");
    std::atomic<bool> release{false};
    // Keeps the install inside its critical step until the test sets `release`, so that quitting
    // can be tried in the middle of it.
    facility->on_install = [&] {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    std::optional<Status> outcome;
    std::thread page([&] { outcome = install(*policy, false); });
    // Wait until the install has really begun; otherwise wait_for_install could find nothing
    // running and return true at once.
    ASSERT_TRUE(test::eventually([&] { return facility->installs.load() == 1; }));

    test::LogCapture log;
    EXPECT_FALSE(policy->wait_for_install(std::chrono::milliseconds(50)));  // the limit holds
    EXPECT_EQ(log.count("zamykanie: instalacja aktualizacji nie skończyła się w czasie — kończę mimo to"), 1u);
    std::atomic<bool> waited{false};
    std::thread quit([&] { waited = policy->wait_for_install(std::chrono::seconds(20)); });
    // Long enough for the waiting thread to return wrongly if it did not block. The 20 s limit is
    // far from reached, so `waited` can only become true through the install's end.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(waited.load());
    release = true;
    quit.join();
    // `outcome` is written on the page thread without a lock, so it may be read only after this
    // join.
    page.join();
    EXPECT_TRUE(waited.load());
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(*outcome);
    // The files were installed, but a restart now would bring back the program the user is
    // closing, so none is attempted.
    EXPECT_EQ(outcome->error().text(), "Program się zamyka — nowa wersja uruchomi się przy następnym uruchomieniu");
    EXPECT_EQ(facility->restarts.load(), 0);

    // Nothing else begins once quitting has waited.
    store("0.3.1");
    // The `quitting` flag is still false here, so the refusal comes from wait_for_install having
    // been called. The slot was filled just before, which rules out the message for an empty one.
    EXPECT_EQ(install(*policy, false).error().text(),
              "Program się zamyka — aktualizacja zainstaluje się przy następnym uruchomieniu");
    EXPECT_EQ(facility->downloads.load(), 1);
    // With no install running the answer is true even with a limit of zero.
    EXPECT_TRUE(policy->wait_for_install(std::chrono::milliseconds(0)));
}

struct FailureCase {
    const char* name;
    bool download_fails;
    bool install_fails;
    const char* error;
    bool attempt_written;
};

// Policy already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class PolicyFailure : public Policy, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PolicyFailure, UndoesTheAttempt) {
    const auto& c = GetParam();
    auto policy = make();
    store("0.3.0");
    if (c.download_fails) facility->download_result = Error("signature mismatch");
    if (c.install_fails) facility->install_result = Error("rename refused");

    auto outcome = install(*policy, true);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text(), c.error);
    EXPECT_EQ(stored(), "0.3.0");
    EXPECT_FALSE(pending->installing.load());
    // The record is written between download and install. A failed download leaves no file, so the
    // next automatic try is allowed; a failed install leaves one, which holds off automatic
    // retries of that version.
    EXPECT_EQ(std::filesystem::exists(attempt_path()), c.attempt_written);
    EXPECT_EQ(events.lines(), (std::vector<std::string>{"update:installing true", "update:installing false"}));
    EXPECT_EQ(tray, (std::vector<std::string>{"Aktualizuję Zadivavoa Tavrin…|Aktualizuję…", "-|-"}));
    EXPECT_EQ(facility->restarts.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PolicyFailure,
    ::testing::Values(FailureCase{"download", true, false, "Pobranie nieudane: signature mismatch", false},
                      FailureCase{"install", false, true, "Instalacja nieudana: rename refused", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Policy, ATeacherConnectingDuringTheDownloadPutsItOff) {
    auto policy = make();
    store("0.3.0");
    // The teacher appears after the first question was answered with no, so the policy has to ask
    // again once the download is done.
    facility->on_download = [this] { teacher = true; };
    test::LogCapture log;
    auto outcome = install(*policy, true);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text(), kTeacherText);
    EXPECT_EQ(log.count("aktualizacja: w trakcie pobierania zaczęło się połączenie — odkładam"), 1u);
    // Without a record the guard does not hold the next automatic attempt back after the teacher
    // has left.
    EXPECT_FALSE(std::filesystem::exists(attempt_path()));
    EXPECT_EQ(facility->installs.load(), 0);
    EXPECT_EQ(stored(), "0.3.0");
    EXPECT_FALSE(pending->installing.load());
}

TEST_F(Policy, TwoInstallsAtOnceTheSecondIsRefused) {
    auto policy = make();
    store("0.3.0");
    // Holds the first attempt in its download, with the installing flag set and its update taken
    // out of the slot.
    facility->hold_download = true;
    std::optional<Status> first;
    std::thread page([&] { first = install(*policy, false); });
    ASSERT_TRUE(test::eventually([&] { return facility->download_started.load(); }));

    auto second = async::block_on(policy->install_pending_update(true));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text(), "Instalacja już trwa");
    // A check meanwhile stores into the empty slot; the first attempt goes on.
    facility->check_result = std::optional<FoundUpdate>(found("0.3.1"));
    ASSERT_TRUE(async::block_on(policy->check_for_update(true)));
    // Set before the download is released; the other order would let the first attempt reach its
    // install with the old result.
    facility->install_result = Error("disk full");
    facility->hold_download = false;
    page.join();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->error().text(), "Instalacja nieudana: disk full");
    EXPECT_EQ(facility->downloads.load(), 1);
    // The failed attempt's update replaces the newer one found meanwhile.
    EXPECT_EQ(stored(), "0.3.0");
}

// With no path there is nothing to compare with, so even an automatic install goes ahead, and it
// leaves no record.
TEST_F(Policy, WithoutAConfigurationFolderNothingGuardsOrIsWritten) {
    auto policy = make(false);
    store("0.3.0");
    (void)install(*policy, true);
    EXPECT_EQ(facility->installs.load(), 1);
    EXPECT_FALSE(std::filesystem::exists(attempt_path()));
}

TEST_F(Policy, CycleInstallsAFoundUpdateAndAStoredOneWithoutAskingAgain) {
    auto policy = make();
    facility->check_result = std::optional<FoundUpdate>(found("0.3.0"));
    // The cycle fails after its check, which leaves the update in the slot for the next cycle. No
    // attempt was recorded either, so the guard does not stop the second try.
    facility->download_result = Error("connection reset");
    test::LogCapture log;
    async::block_on(policy->run_update_cycle());
    EXPECT_EQ(facility->checks.load(), 1);
    EXPECT_EQ(facility->downloads.load(), 1);
    EXPECT_EQ(log.count("aktualizacja: instalacja odłożona powod=\"Pobranie nieudane: connection reset\""), 1u)
        << log.lines();

    facility->download_result = std::string("artifact");
    async::block_on(policy->run_update_cycle());
    EXPECT_EQ(facility->checks.load(), 1);  // the stored update, not the feed
    EXPECT_EQ(facility->installs.load(), 1);
}

TEST_F(Policy, ResumeStartsACycleOnlyWhenThereIsReason) {
    auto policy = make();
    facility->check_result = std::optional<FoundUpdate>{};

    policy->resume_deferred_update();  // nothing deferred, nothing stored
    // The cycle would start in the background, so there is no event to wait for; the pause gives a
    // wrongly started one time to show up in `checks`.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(facility->checks.load(), 0);

    pending->deferred = true;  // a skipped check: the feed is asked now
    policy->resume_deferred_update();
    ASSERT_TRUE(test::eventually([&] { return facility->checks.load() == 1; }));
    // Wait for the flag to clear before storing an update, so that the stored update is the sole
    // reason for the next cycle.
    ASSERT_TRUE(test::eventually([&] { return !pending->deferred.load(); }));

    store("0.3.0");  // a stored update: installed without asking
    facility->restart_result = Error("no restart in tests");
    policy->resume_deferred_update();
    ASSERT_TRUE(test::eventually([&] { return facility->installs.load() == 1; }));
    EXPECT_EQ(facility->checks.load(), 1);
}

TEST_F(Policy, ResumeTreatsAHeldSlotAsAReason) {
    auto policy = make();
    facility->check_result = std::optional<FoundUpdate>{};
    // A held lock means the slot can't be looked at. It is empty and nothing is deferred, so the
    // lock alone must be what starts the cycle.
    auto held = pending->update.try_lock();
    ASSERT_TRUE(held);
    policy->resume_deferred_update();  // returns at once although the slot is held
    // The cycle needs the slot itself to see whether an update is stored, so it can ask the feed
    // only after this release.
    held.reset();
    ASSERT_TRUE(test::eventually([&] { return facility->checks.load() == 1; }));
}

// Once quitting has begun no update starts: the quit's own revoke ends a
// teacher connection, and an install would restart the program instead of
// ending it.
TEST_F(Policy, OnceQuittingHasBegunNoCycleStartsAndNothingIsInstalled) {
    auto policy = make();
    facility->check_result = std::optional<FoundUpdate>(found("0.3.0"));
    quitting = true;
    async::block_on(policy->run_update_cycle());  // the loop's own cycle
    EXPECT_EQ(facility->checks.load(), 0);

    // Both reasons to resume are present now, a deferred check and a stored update, so quitting is
    // all that can keep the cycle from starting.
    pending->deferred = true;
    store("0.3.0");
    policy->resume_deferred_update();  // as "consent:revoked" from the quit
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(facility->checks.load(), 0);
    EXPECT_EQ(facility->downloads.load(), 0);
    auto manual = install(*policy, false);
    ASSERT_FALSE(manual);
    EXPECT_EQ(manual.error().text(), "Program się zamyka — aktualizacja zainstaluje się przy następnym uruchomieniu");
    // The update stays in the slot: the refusal comes without using it up.
    EXPECT_EQ(stored(), "0.3.0");
}

TEST_F(Policy, QuittingDuringTheDownloadInstallsNothing) {
    auto policy = make();
    store("0.3.0");
    // Quitting begins after the checks made at the start of the attempt, so the policy must look
    // at the flag again before it changes any files.
    facility->on_download = [this] { quitting = true; };
    test::LogCapture log;
    auto outcome = install(*policy, true);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(log.count("aktualizacja: program się zamyka — nie instaluję"), 1u);
    EXPECT_EQ(facility->installs.load(), 0);
    EXPECT_EQ(facility->restarts.load(), 0);
    // No record is left for an install that never began, so the guard won't refuse this version
    // after the next start.
    EXPECT_FALSE(std::filesystem::exists(attempt_path()));
    EXPECT_EQ(stored(), "0.3.0");
    EXPECT_FALSE(pending->installing.load());
}

}  // namespace
}  // namespace tavrin::update
