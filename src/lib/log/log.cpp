/*
 * Carries a log call from the free functions down to the outputs. Those functions load one atomic
 * pointer and do nothing while it is null; init_logging() sets it once. Logger::write() then
 * filters, formats, appends to the file under a mutex and hands the line to the console, so a
 * failing file does not keep a line off the console. Failures of either output go to the notice
 * function instead of back to the caller.
 */
#include "lib/log/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "lib/log/logger.h"
#include "lib/log/panic.h"

#include "lib/log/write_all.h"

namespace tavrin::log {
namespace {

// The process-wide logger. Never destroyed: detached threads may still log
// while the process exits.
std::atomic<Logger*> g_logger{nullptr};

ConsoleWrite write_to_stdout(std::string_view line) {
    // One call under stdio's own lock; line buffering hands it on at "\n".
    errno = 0;
    // The error flag is checked as well as the count, because a flush can fail after the bytes
    // were accepted. It is sticky, so it is cleared below, or each later line would count as
    // failed too.
    std::size_t n = std::fwrite(line.data(), 1, line.size(), stdout);
    if (n != line.size() || std::ferror(stdout)) {
        int err = errno;
        std::clearerr(stdout);
        return console_failure(err);
    }
    return {};
}

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

}  // namespace

// Closed makes Logger::write() give up the console for good, while Lost costs one line. A full
// disk (ENOSPC), for example, is Lost, so the next line is tried again.
ConsoleWrite console_failure(int err) {
    switch (err) {
        // The reader went away, the descriptor was closed or the terminal hung up.
        case EPIPE:
        case EBADF:
        case EIO:
        case ENXIO:
        case ECONNRESET:
            return {ConsoleWrite::Outcome::Closed, std::strerror(err)};
        default:
            return {ConsoleWrite::Outcome::Lost, std::strerror(err)};
    }
}

Status create_log_dir(const std::filesystem::path& dir) {
    std::filesystem::path current;
    for (const auto& part : dir) {
        current /= part;
        // EEXIST also covers a plain file of that name, which is why the finished path is checked
        // with stat below. Folders that already exist keep their mode.
        if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) return make_error(std::strerror(errno));
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return make_error(std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return make_error(std::strerror(ENOTDIR));
    return {};
}

Logger::Logger(Options options)
    : filter_(std::move(options.filter)),
      colour_(options.colour),
      console_(std::move(options.console)),
      notice_(std::move(options.notice)),
      clock_(std::move(options.clock)),
      file_(std::move(options.file)) {
    // Calling an empty std::function throws, so write() relies on these three being set.
    if (!console_) console_ = write_to_stdout;
    if (!notice_) notice_ = write_to_stderr;
    if (!clock_) clock_ = [] { return Clock::now(); };
}

void Logger::write(Level level, std::string_view target, std::string_view message, Fields fields) {
    if (!enabled(level, target)) return;
    // Read once, so the file and the console show the same time for a line.
    const Clock::time_point now = clock_();
    std::string plain;
    if (file_ || !colour_) plain = format_line(now, level, message, fields, false);
    std::string coloured;
    if (colour_) coloured = format_line(now, level, message, fields, true);

    if (file_) {
        Status written;
        {
            // The lock covers just the file write; the notice below runs after it is released.
            std::lock_guard lock(file_mutex_);
            written = file_->write(plain);
        }
        if (!written) {
            notice_("tavrin-desktop: nie udało się zapisać linii do pliku logu: " + written.error().text() + "\n");
        }
    }
    // Relaxed is enough: a thread that still sees false merely tries once more and gets its own
    // failure.
    if (console_closed_.load(std::memory_order_relaxed)) return;
    const ConsoleWrite shown = console_(colour_ ? coloured : plain);
    switch (shown.outcome) {
        case ConsoleWrite::Outcome::Written:
            break;
        case ConsoleWrite::Outcome::Lost:
            notice_("tavrin-desktop: nie udało się zapisać linii na standardowe wyjście: " + shown.error + "\n");
            break;
        case ConsoleWrite::Outcome::Closed:
            // Several threads may find the console closed at once; exchange() returns false to one
            // of them, so the notice appears once.
            if (!console_closed_.exchange(true)) {
                notice_("tavrin-desktop: standardowe wyjście zamknięte, nie piszę tam więcej linii: " + shown.error +
                        "\n");
            }
            break;
    }
}

std::optional<std::filesystem::path> log_dir_from(const char* xdg_state_home, const char* home) {
    std::filesystem::path base;
    // The XDG spec says to ignore a relative path, and so an empty one.
    if (xdg_state_home && xdg_state_home[0] == '/') {
        base = xdg_state_home;
    } else if (home && home[0] != '\0') {
        base = std::filesystem::path(home) / ".local" / "state";
    } else {
        return std::nullopt;
    }
    return base / "tavrin-desktop" / "logs";
}

std::optional<std::filesystem::path> log_dir() {
    return log_dir_from(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
}

// Just the first character counts: unset and "" give true, while "0" gives false.
bool colour_from_env(const char* no_color) { return !no_color || no_color[0] == '\0'; }

void init_logging() {
    Logger::Options options;
    options.filter = choose_filter(env("TAVRIN_LOG"));
    options.colour = colour_from_env(std::getenv("NO_COLOR"));

    // Any failure here leaves the console as the only output, silently.
    if (auto dir = log_dir(); dir && create_log_dir(*dir)) {
        auto file = RotatingLogWriter::open(*dir / kMainLogName);
        if (file) {
            // The path is read before the next line moves the writer out of `file`.
            write_to_stderr("tavrin-desktop logs → " + file->path().string() + "\n");
            options.file.emplace(std::move(file).value());
        }
    }
    // Without this, stdout to a pipe or file would be fully buffered and lines would show up late.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    auto logger = std::make_unique<Logger>(std::move(options));
    Logger* expected = nullptr;
    // Publishes the finished logger to the acquire loads below. Until it succeeds, the unique_ptr
    // still owns the object.
    if (!g_logger.compare_exchange_strong(expected, logger.get())) {
        panic("init_logging: a process-wide logger is already installed");
    }
    logger.release();  // owned by g_logger for the rest of the process
    // Comes last because the forwarded messages need the installed logger.
    forward_glib_logs();
}

Logger* process_logger() { return g_logger.load(std::memory_order_acquire); }

bool enabled(Level level, std::string_view target) {
    Logger* logger = g_logger.load(std::memory_order_acquire);
    return logger && logger->enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message, Fields fields) {
    if (Logger* logger = g_logger.load(std::memory_order_acquire)) logger->write(level, target, message, fields);
}

}  // namespace tavrin::log
