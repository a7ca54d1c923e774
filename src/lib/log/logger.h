// The logger behind the facade of log.h: filter, console output and file
// output. init_logging() installs the process-wide one; tests build their own.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/core/result.h"
#include "lib/log/filter.h"
#include "lib/log/format.h"
#include "lib/log/log.h"
#include "lib/log/rotating_writer.h"

namespace tavrin::log {

inline constexpr std::string_view kMainLogName = "main.log";

// What became of one line on the console: written, lost (this line only), or
// lost because the output is gone for good (its pipe or descriptor closed).
// The failures carry the system's error text.
struct ConsoleWrite {
    enum class Outcome { Written, Lost, Closed };
    Outcome outcome = Outcome::Written;
    std::string error;
};

// The outcome of a failed write with this errno.
ConsoleWrite console_failure(int err);

class Logger {
public:
    struct Options {
        Filter filter;
        bool colour = false;                     // ANSI colours on the console
        std::optional<RotatingLogWriter> file;   // none: console only
        std::function<ConsoleWrite(std::string_view)> console;  // default: stdout
        std::function<void(std::string_view)> notice;     // default: stderr
        std::function<Clock::time_point()> clock;         // default: system clock
    };

    explicit Logger(Options options);

    bool enabled(Level level, std::string_view target) const { return filter_.enabled(level, target); }
    void write(Level level, std::string_view target, std::string_view message, Fields fields);

    // Holds the file output's mutex: lets tests show that a crash report
    // does not wait for it.
    [[nodiscard]] std::unique_lock<std::mutex> lock_file_output() { return std::unique_lock(file_mutex_); }

private:
    const Filter filter_;
    const bool colour_;
    std::function<ConsoleWrite(std::string_view)> console_;
    // Set by the first write that finds the console gone: that one reports
    // it, and no line is written there after.
    std::atomic<bool> console_closed_{false};
    std::function<void(std::string_view)> notice_;
    std::function<Clock::time_point()> clock_;
    std::mutex file_mutex_;
    std::optional<RotatingLogWriter> file_;  // guarded by file_mutex_
};

// The log folder: $XDG_STATE_HOME (absolute) else $HOME/.local/state, plus
// "tavrin-desktop/logs". None when neither is usable. Creates nothing.
std::optional<std::filesystem::path> log_dir();
std::optional<std::filesystem::path> log_dir_from(const char* xdg_state_home, const char* home);

// mkdir -p with mode 0700 for the folders it creates; the system's error text
// when that fails or the path is not a folder.
Status create_log_dir(const std::filesystem::path& dir);

// Colours stay on unless NO_COLOR holds a non-empty value.
bool colour_from_env(const char* no_color);

// Chooses the filter (TAVRIN_LOG), opens "main.log" when it can (announcing
// its path on stderr), sets up the console and installs the process-wide
// logger. A second call is a fatal error.
void init_logging();

// The installed process-wide logger, or null before init_logging().
Logger* process_logger();

// Routes GLib's log messages into the process-wide logger under the target
// "glib::<domain>". Called by init_logging().
void forward_glib_logs();

}  // namespace tavrin::log
