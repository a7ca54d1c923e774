// The fatal-error hook: whatever thread fails, one report goes to "main.log"
// and to stderr, and the process aborts.
#pragma once

#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace tavrin {

// Ends the process through the hook with `message` as the report's text; the
// handler installed before the hook runs after the report, as for uncaught
// exceptions.
[[noreturn]] void panic(std::string_view message, std::source_location loc = std::source_location::current());

// Covers panic(), std::terminate (uncaught exceptions in any thread) and the
// fatal signals SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT. Call once, right
// after init_logging(); later calls do nothing.
void install_panic_hook();

// Names the calling thread for the report (full name) and for the kernel
// (first 15 bytes). Also gives the thread its own signal stack, so a stack
// overflow there is reported too.
void set_thread_name(std::string_view name);

// The name given by set_thread_name(); "main" on the process's main thread,
// "bez nazwy" for any other unnamed thread.
std::string current_thread_name();

// Pieces of the report, for tests. Without a location: "panicked at
// nieznane"; with a text message: ":\n" + message after it.
std::string panic_description(std::optional<std::source_location> loc, std::optional<std::string_view> message);
// "PANIKA proces zostanie ubity | watek=... | miejsce=... | ...\n"
std::string panic_report_head(std::string_view thread, std::string_view location, std::string_view description);

}  // namespace tavrin
