// The text of one log line, the same for every output except the colours.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "lib/log/log.h"

namespace tavrin::log {

using Clock = std::chrono::system_clock;

// "2026-05-04T08:15:02.123456Z" (UTC, microseconds).
std::string format_timestamp(Clock::time_point when);

// time stamp, level right-aligned in five, message, " name=value" per field,
// "\n". With `colour`, ANSI escapes for the console.
std::string format_line(Clock::time_point when, Level level, std::string_view message, Fields fields,
                        bool colour);

// Debug forms of field values.
void append_debug_string(std::string& out, std::string_view text);  // quoted, escaped
std::string format_double(double value);                             // 1.5, 1.0, 1e20, NaN
void append_value(std::string& out, const Value& value);

}  // namespace tavrin::log
