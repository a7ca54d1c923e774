// Runs the logging pipeline in a process of its own so tests can watch its
// outputs and how it dies. Usage: log_crash_helper <mode>
#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "lib/log/logger.h"
#include "lib/log/panic.h"

namespace {

namespace tlog = tavrin::log;

int* volatile g_null = nullptr;
volatile int g_depth_limit = 1 << 30;

int recurse(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth >= g_depth_limit) return frame[0];
    return recurse(depth + 1) + frame[0];
}

void write_lines() {
    tlog::debug(tlog::kLib, "own debug");
    tlog::debug("hyper::client", "other debug");
    tlog::info(std::string(tlog::kLib) + "::coordinator", "own info", {{"n", 1}, {"s", "a\"b"}});
    tlog::warn("hyper::client", "other warn");
    g_log("Gtk", G_LOG_LEVEL_WARNING, "gtk warning %d", 7);
    g_log("Gtk", G_LOG_LEVEL_DEBUG, "gtk debug");
    g_log_structured("GLib-GIO", G_LOG_LEVEL_CRITICAL, "MESSAGE", "structured critical");
}

// Stands for the runtime's own handler that our hook replaces: the hook
// must hand every panic on to it.
[[noreturn]] void previous_handler() {
    constexpr std::string_view kMark = "poprzednia obsługa\n";
    (void)!::write(STDERR_FILENO, kMark.data(), kMark.size());
    std::abort();
}

// Fails in a thread named "tavrin-input" while another thread holds the log
// file's mutex.
void crash_in_named_thread(void (*crash)()) {
    std::atomic<bool> held{false};
    std::thread holder([&held] {
        tavrin::set_thread_name("tavrin-holder");
        auto lock = tlog::process_logger()->lock_file_output();
        held = true;
        for (;;) ::pause();
    });
    while (!held) std::this_thread::yield();
    std::thread worker([crash] {
        tavrin::set_thread_name("tavrin-input");
        crash();
    });
    worker.join();
    holder.join();
}

}  // namespace

int main(int argc, char** argv) {
    alarm(30);  // never outlive a broken test
    if (argc < 2) return 2;
    const std::string_view mode = argv[1];
    tavrin::set_thread_name("main");
    tlog::init_logging();
    std::set_terminate(previous_handler);
    tavrin::install_panic_hook();

    if (mode == "lines") {
        write_lines();
        return 0;
    }
    tlog::info(tlog::kLib, "przed awarią");
    if (mode == "init-twice") tlog::init_logging();
    if (mode == "panic") crash_in_named_thread([] { tavrin::panic("stan wejścia utracony"); });
    if (mode == "exception") crash_in_named_thread([] { throw std::runtime_error("wyjątek bez obsługi"); });
    if (mode == "segv") crash_in_named_thread([] { *g_null = 1; });
    if (mode == "overflow") crash_in_named_thread([] { std::printf("%d\n", recurse(0)); });
    if (mode == "abort") crash_in_named_thread([] { std::abort(); });
    return 3;
}
