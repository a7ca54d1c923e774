// The tail of the program's own log for the teacher: the last 2 MiB of
// "main.log", topped up from "main.log.1" when the current file is short,
// posted as plain text to the lesson's log endpoint of the platform.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/async/runtime.h"
#include "lib/core/result.h"
#include "lib/settings/platform_api.h"

namespace tavrin::diag {

inline constexpr std::size_t kLogTailBudget = 2'097'152;
inline constexpr std::string_view kNotSignedIn = "brak zalogowania albo sparowania urządzenia";

// The last `budget` bytes of `data` from just after the first line feed among
// them (all of them when there is none); `data` whole when not longer.
std::string_view tail_from_line(std::string_view data, std::size_t budget);

// The text to send: the older file's part, then the current one's, invalid
// UTF-8 replaced, never longer than `budget` bytes. Fails only when
// "main.log" cannot be read. Blocks on file reads.
Result<std::string> read_log_tail(const std::filesystem::path& dir, std::size_t budget = kLogTailBudget);

// Who the upload is sent as.
struct UploadCaller {
    std::string access_token;  // a secret: never logged
    std::string device_id;
};

struct LogUpload {
    std::optional<std::filesystem::path> log_dir;
    // The signed-in caller; fails with kNotSignedIn when there is none.
    std::function<async::Task<Result<UploadCaller>>()> caller;
    std::string api_base;  // the platform's base address
    const Tenant* tenant = nullptr;
};

// Reads the tail on the blocking pool and posts it; the error text says why
// it did not arrive.
async::Task<Status> upload_log_tail(LogUpload upload, std::string lesson_id, std::string command_id);

}  // namespace tavrin::diag
