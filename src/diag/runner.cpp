#include "diag/runner.h"

#include "lib/async/interval_timer.h"
#include "lib/log/log.h"

namespace tavrin::diag {
namespace {

constexpr std::string_view kTarget = "tavrin_desktop_lib::diag";

}  // namespace

DiagRunner::DiagRunner(shell::EventSink& events, RunnerTimings timings)
    : events_(events), timings_(std::move(timings)) {}

DiagStatePayload DiagRunner::status() const {
    std::lock_guard lock(status_mutex_);
    return status_;
}

void DiagRunner::update_status(const std::function<void(DiagStatePayload&)>& change) {
    DiagStatePayload copy;
    {
        std::lock_guard lock(status_mutex_);
        change(status_);
        copy = status_;
    }
    // Emitted from the copy once the lock is released, so a listener that calls status() does not
    // deadlock on the mutex.
    events_.emit(kDiagStateEvent, copy.to_json());
}

async::Task<void> DiagRunner::start_run(ReportQueue queue, std::string lesson_id, std::string command_id) {
    const std::uint64_t run_id = run_counter_.fetch_add(1) + 1;
    auto run = co_await run_.lock();
    if (*run) {
        (*run)->task.abort();
        run->reset();
    }
    const std::uint64_t ends_at = timings_.now_ms() + static_cast<std::uint64_t>(timings_.limit.count());
    update_status([&](DiagStatePayload& s) {
        s.sent = 0;
        s.ends_at = ends_at;
        s.active = true;
    });
    auto task = async::spawn_abortable(report_loop(shared_from_this(), std::move(queue), lesson_id, std::move(command_id), run_id));
    log::info(kTarget, "diagnostyka: raporty włączone przez nauczyciela", {{"session_id", log::cut_id(lesson_id)}});
    *run = DiagRun{std::move(lesson_id), std::move(task), run_id};
}

async::Task<void> DiagRunner::report_loop(std::shared_ptr<DiagRunner> /*self*/, ReportQueue queue,
                                          std::string lesson_id, std::string command_id, std::uint64_t run_id) {
    // Monotonic: a change of the wall clock moves neither the end nor the period.
    const auto deadline = std::chrono::steady_clock::now() + timings_.limit;
    async::IntervalTimer timer(timings_.period);
    for (;;) {
        co_await timer.tick();
        if (std::chrono::steady_clock::now() >= deadline) {
            log::info(kTarget, "diagnostyka: minęło 30 min — wyłączam raporty",
                      {{"session_id", log::cut_id(lesson_id)}});
            auto run = co_await run_.lock();
            // A run that replaced this one keeps going.
            if (*run && (*run)->id == run_id) {
                run->reset();  // this very task: dropped, not aborted
                update_status([](DiagStatePayload& s) { s.active = false; });
            }
            co_return;
        }
        auto report = queue(lesson_id, command_id);
        const bool queued = co_await std::move(report);
        if (!queued) {
            log::debug(kTarget, "diagnostyka: raport nie wyszedł (kanał push niedostępny)");
            continue;
        }
        // A report of a replaced run that raced its replacement is not counted
        // towards the new run.
        auto run = co_await run_.lock();
        if (!*run || (*run)->id != run_id) co_return;
        update_status([](DiagStatePayload& s) { ++s.sent; });
    }
}

async::Task<void> DiagRunner::stop_run(std::string reason) {
    {
        auto run = co_await run_.lock();
        if (*run) {
            (*run)->task.abort();
            log::info(kTarget, "diagnostyka: raporty wyłączone",
                      {{"why", reason}, {"session_id", log::cut_id((*run)->lesson_id)}});
            run->reset();
        }
    }
    update_status([](DiagStatePayload& s) { s.active = false; });
}

async::Task<void> DiagRunner::stop_for_lesson(std::string lesson_id) {
    auto run = co_await run_.lock();
    if (!*run || (*run)->lesson_id != lesson_id) co_return;
    (*run)->task.abort();
    run->reset();
    log::info(kTarget, "diagnostyka: koniec lekcji — raporty wyłączone", {{"session_id", log::cut_id(lesson_id)}});
    update_status([](DiagStatePayload& s) { s.active = false; });
}

}  // namespace tavrin::diag
