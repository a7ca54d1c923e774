// The diagnostics runner with short periods: reports while a run is on, the
// count and its events, and the three ways a run ends.
#include <gtest/gtest.h>

#include <mutex>

#include "diag/runner.h"
#include "lib/async/block_on.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/recording_events.h"

namespace tavrin::diag {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::LogCapture;

// Records the reports asked for; answers "queued" unless told otherwise.
class Reports {
public:
    // The returned callable keeps a plain pointer to this object, so every run using it must end
    // before Reports is destroyed. The lock may be held for the whole body because nothing in it
    // suspends; a co_await here could resume on another thread, which must not unlock the mutex.
    ReportQueue queue() {
        return [this](std::string lesson, std::string command) -> async::Task<bool> {
            std::lock_guard lock(mutex_);
            asked_.push_back(lesson + "/" + command);
            co_return accept_;
        };
    }
    void accept(bool yes) {
        std::lock_guard lock(mutex_);
        accept_ = yes;
    }
    // Returns a copy made under the lock, so a test can walk through it while the runner keeps
    // adding entries.
    std::vector<std::string> asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> asked_;
    bool accept_ = true;
};

struct RunnerFixture {
    explicit RunnerFixture(RunnerTimings t = {.period = 20ms, .limit = 30min}) {
        // A clock fixed at 1000 ms makes endsAt exact: 1000 plus 30 minutes (1800000 ms) is
        // 1801000.
        t.now_ms = [] { return std::uint64_t{1'000}; };
        runner = std::make_shared<DiagRunner>(events, t);
    }
    // The run has to end while events and reports still exist, since its queue points into
    // reports. Stopping when no run is on is allowed, so tests need not care which state they
    // leave.
    ~RunnerFixture() { async::block_on(runner->stop_run("koniec testu")); }
    test::RecordingEvents events;
    Reports reports;
    std::shared_ptr<DiagRunner> runner;
};

TEST(DiagRunner, ReportsEveryPeriodAndCountsWhatWasQueued) {
    RunnerFixture f;
    LogCapture log;
    async::block_on(f.runner->start_run(f.reports.queue(), "L1", "c1"));
    EXPECT_EQ(f.events.payloads(kDiagStateEvent).front().dump(), R"({"active":true,"sent":0,"endsAt":1801000})");
    EXPECT_EQ(log.count("diagnostyka: raporty włączone przez nauczyciela"), 1u);
    ASSERT_TRUE(eventually([&] { return f.runner->status().sent >= 3; }));
    EXPECT_EQ(f.reports.asked().front(), "L1/c1");

    f.reports.accept(false);  // the push channel went down
    // Read after the switch to refusing. A report accepted just before it may not be counted yet,
    // hence the one extra allowed below.
    const auto sent = f.runner->status().sent;
    const auto asked = f.reports.asked().size();
    // Three more requests show that a refused report does not end the run, and give a wrong count
    // time to show.
    ASSERT_TRUE(eventually([&] { return f.reports.asked().size() >= asked + 3; }));
    EXPECT_LE(f.runner->status().sent, sent + 1) << "reports not queued are not counted";
    EXPECT_TRUE(f.runner->status().active);
}

TEST(DiagRunner, ASecondStartReplacesTheRunWithAFreshCount) {
    RunnerFixture f;
    async::block_on(f.runner->start_run(f.reports.queue(), "L1", "c1"));
    ASSERT_TRUE(eventually([&] { return f.runner->status().sent >= 2; }));
    LogCapture log;
    async::block_on(f.runner->start_run(f.reports.queue(), "L1", "c2"));
    // Taken once the second start has returned; entries from this index on were asked for after
    // the replacement.
    const auto asked = f.reports.asked().size();
    ASSERT_TRUE(eventually([&] { return f.reports.asked().size() >= asked + 3; }));
    const auto all = f.reports.asked();
    EXPECT_EQ(all.back(), "L1/c2");
    // The one skipped entry leaves room for a report of the old run that was already on its way.
    EXPECT_EQ(std::count(all.begin() + static_cast<std::ptrdiff_t>(asked) + 1, all.end(), "L1/c1"), 0)
        << "the replaced run sends nothing more";
    // The count is compared with the new requests only, plus one for a report that c2 may have
    // asked for before the snapshot.
    EXPECT_LE(f.runner->status().sent, f.reports.asked().size() - asked + 1);
    EXPECT_EQ(log.count("diagnostyka: raporty wyłączone"), 0u) << "a replaced run ends quietly";
}

TEST(DiagRunner, StopsByCommandAndAtTheEndOfItsOwnLessonOnly) {
    RunnerFixture f;
    LogCapture log;
    async::block_on(f.runner->stop_run("wyłączone przez ucznia"));
    EXPECT_EQ(f.events.payloads(kDiagStateEvent).back().dump(), R"({"active":false,"sent":0,"endsAt":0})")
        << "a stop without a run still says diagnostics are off";
    EXPECT_EQ(log.count("diagnostyka: raporty wyłączone"), 0u);

    async::block_on(f.runner->start_run(f.reports.queue(), "L1", "c1"));
    ASSERT_TRUE(eventually([&] { return f.runner->status().sent >= 1; }));
    const auto events = f.events.payloads(kDiagStateEvent).size();
    // Another lesson's end must leave the run alone: still active, and no line about it in the
    // log.
    async::block_on(f.runner->stop_for_lesson("L2"));
    EXPECT_TRUE(f.runner->status().active);
    EXPECT_EQ(log.count("diagnostyka: koniec lekcji — raporty wyłączone"), 0u);

    async::block_on(f.runner->stop_for_lesson("L1"));
    EXPECT_FALSE(f.runner->status().active);
    EXPECT_EQ(f.runner->status().ends_at, 1'801'000u) << "the end of the last run stays";
    EXPECT_EQ(log.count("diagnostyka: koniec lekcji — raporty wyłączone"), 1u);
    EXPECT_GT(f.events.payloads(kDiagStateEvent).size(), events);
    const auto asked = f.reports.asked().size();
    // Three periods of 20 ms, long enough for a run that had survived the stop to report again.
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(f.reports.asked().size(), asked) << "no report after the stop";

    async::block_on(f.runner->start_run(f.reports.queue(), "L1", "c3"));
    async::block_on(f.runner->stop_run("polecenie nauczyciela"));
    // The count is 1 because the earlier end of lesson logs a different text, and the stop without
    // a run logged nothing.
    EXPECT_EQ(log.count("diagnostyka: raporty wyłączone"), 1u);
}

TEST(DiagRunner, EndsByItselfAfterItsLimit) {
    // The fixture's clock stands still, so the end cannot come from comparing now_ms with endsAt;
    // the limit has to run on real time. In 55 ms, periods of 10 ms end five times, and the bound
    // of 6 below leaves room for one more.
    RunnerFixture f({.period = 10ms, .limit = 55ms});
    LogCapture log;
    async::block_on(f.runner->start_run(f.reports.queue(), "L1", "c1"));
    ASSERT_TRUE(eventually([&] { return !f.runner->status().active; }));
    EXPECT_EQ(log.count("diagnostyka: minęło 30 min — wyłączam raporty"), 1u);
    const auto last = f.events.payloads(kDiagStateEvent).back();
    EXPECT_EQ(last["active"], false);
    // With every report accepted, the final event must carry the same count as the requests
    // recorded.
    EXPECT_EQ(last["sent"], f.reports.asked().size());
    EXPECT_LE(f.reports.asked().size(), 6u);
}

}  // namespace
}  // namespace tavrin::diag
