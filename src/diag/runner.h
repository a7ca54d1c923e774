// The diagnostics runner: while the teacher has diagnostics on, a state report
// goes out every 5 seconds for at most 30 minutes. Holds whether a run is on,
// how many reports the current run queued and when it ends, and the task that
// sends them; "diag:state" tells the main window every change.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/async/mutex.h"
#include "lib/async/task_handle.h"
#include "lib/core/clock.h"
#include "shell/event_sink.h"

namespace tavrin::diag {

// What the main window shows; also the payload of "diag:state".
struct DiagStatePayload {
    bool active = false;
    std::uint64_t sent = 0;
    std::uint64_t ends_at = 0;  // ms since the Unix epoch; 0 before the first run

    nlohmann::ordered_json to_json() const {
        return {{"active", active}, {"sent", sent}, {"endsAt", ends_at}};
    }
    bool operator==(const DiagStatePayload&) const = default;
};

struct RunnerTimings {
    std::chrono::milliseconds period{std::chrono::seconds(5)};
    std::chrono::milliseconds limit{std::chrono::minutes(30)};
    std::function<std::uint64_t()> now_ms = [] { return tavrin::now_ms(); };
};

// Builds one report for the lesson and command and queues it without
// waiting; true when it went into the push channel's queue.
using ReportQueue = std::function<async::Task<bool>(std::string lesson_id, std::string command_id)>;

inline constexpr const char* kDiagStateEvent = "diag:state";

class DiagRunner : public std::enable_shared_from_this<DiagRunner> {
public:
    // `events` must outlive the runner.
    explicit DiagRunner(shell::EventSink& events, RunnerTimings timings = {});

    // A copy of the status; held only for the copy.
    DiagStatePayload status() const;

    // Starts a run for the lesson and command, replacing the current one
    // (quietly: no line and no event for the replaced run).
    async::Task<void> start_run(ReportQueue queue, std::string lesson_id, std::string command_id);
    // Ends the current run, if any, and always marks diagnostics as off.
    async::Task<void> stop_run(std::string reason);
    // Ends the current run only when it belongs to `lesson_id`.
    async::Task<void> stop_for_lesson(std::string lesson_id);

private:
    struct DiagRun {
        std::string lesson_id;
        async::TaskHandle task;
        std::uint64_t id = 0;
    };

    // `self` keeps the runner alive as long as its loop runs.
    async::Task<void> report_loop(std::shared_ptr<DiagRunner> self, ReportQueue queue, std::string lesson_id,
                                  std::string command_id, std::uint64_t run_id);
    // Changes the status under its lock, then tells the windows.
    void update_status(const std::function<void(DiagStatePayload&)>& change);

    shell::EventSink& events_;
    const RunnerTimings timings_;
    mutable std::mutex status_mutex_;
    DiagStatePayload status_;
    // Held across a whole start, stop or end check, so they never interleave.
    async::AsyncLocked<std::optional<DiagRun>> run_;
    std::atomic<std::uint64_t> run_counter_{0};
};

}  // namespace tavrin::diag
