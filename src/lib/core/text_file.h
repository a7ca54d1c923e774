// Whole small text files: written at once (never seen half-written) and read
// as UTF-8.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/core/result.h"

namespace tavrin {

// Replaces the whole file through a temporary file and a rename; mode 0600.
Status write_file_atomic(const std::filesystem::path& path, std::string_view content);

// Reads a file; none when it does not exist. Other failures (including text
// that is not UTF-8) are errors naming the failure, not the content.
Result<std::optional<std::string>> read_text_file(const std::filesystem::path& path);

}  // namespace tavrin
