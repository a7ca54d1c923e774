/*
 * Measures elapsed time from a function-local static that the first caller sets, once even when
 * threads race; later calls read that same instant, and wall-clock changes do not affect it.
 */
#include "lib/core/uptime.h"

#include <chrono>

namespace tavrin {
namespace {

std::chrono::steady_clock::time_point start_instant() {
    static const auto start = std::chrono::steady_clock::now();
    return start;
}

}  // namespace

void mark_process_start() { (void)start_instant(); }

std::uint64_t uptime_ms() {
    const auto elapsed = std::chrono::steady_clock::now() - start_instant();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace tavrin
