// The "update_attempt" file: the version last downloaded for installation and
// when, so a version that keeps failing to take over is not reinstalled in a
// loop of automatic restarts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::update {

inline constexpr std::uint64_t kAttemptGuardSecs = 21600;  // 6 hours

// Wall-clock seconds since the Unix epoch; 0 before 1970.
std::uint64_t unix_now_secs();

// "<version> <seconds>", no line end.
std::string attempt_record(std::string_view version, std::uint64_t secs);

// Whether an automatic install of `version` must wait, given the file's text:
// the first two white-space separated pieces are the same version and a
// time less than six hours before `now` (a time in the future counts as now).
bool attempt_guard_refuses(std::string_view file_text, std::string_view version, std::uint64_t now);

// The file's text; empty when there is no path or it cannot be read as UTF-8 text.
std::string read_attempt_file(const std::optional<std::filesystem::path>& path);

}  // namespace tavrin::update
