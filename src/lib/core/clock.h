// Wall-clock time as the system's messages and reports stamp it.
#pragma once

#include <chrono>
#include <cstdint>

namespace tavrin {

// Milliseconds since 1970-01-01 UTC, rounded down; 0 before 1970.
std::uint64_t now_ms();
std::uint64_t unix_ms(std::chrono::system_clock::time_point time);

}  // namespace tavrin
