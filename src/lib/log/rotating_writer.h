// The sink of the log file: appends to "main.log" and moves it to
// "main.log.1" when the next write would take it past the limit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "lib/core/result.h"

namespace tavrin::log {

class RotatingLogWriter {
public:
    static constexpr std::uint64_t kMaxBytes = 5'242'880;

    // Receives the rotation failure message; the default writes to stderr.
    using ErrorSink = std::function<void(std::string_view)>;

    // Opens `path` for appending (created 0600 when missing); the rotated
    // generation is `path` + ".1". `written` starts at the file's size.
    static Result<RotatingLogWriter> open(std::filesystem::path path, std::uint64_t max_bytes = kMaxBytes,
                                          ErrorSink on_rotation_error = {});

    RotatingLogWriter(RotatingLogWriter&& other) noexcept;
    RotatingLogWriter& operator=(RotatingLogWriter&& other) noexcept;
    RotatingLogWriter(const RotatingLogWriter&) = delete;
    RotatingLogWriter& operator=(const RotatingLogWriter&) = delete;
    ~RotatingLogWriter();

    // Writes all bytes, rotating first when `written` + what remains would
    // exceed `max_bytes`. A failed rotation is reported and writing goes on
    // into the old file.
    Status write(std::string_view bytes);

    const std::filesystem::path& path() const { return path_; }
    const std::filesystem::path& rotated_path() const { return rotated_path_; }
    std::uint64_t written() const { return written_; }
    std::uint64_t max_bytes() const { return max_bytes_; }

private:
    RotatingLogWriter(std::filesystem::path path, int fd, std::uint64_t written, std::uint64_t max_bytes,
                      ErrorSink sink);
    void rotate();

    std::filesystem::path path_;
    std::filesystem::path rotated_path_;
    int fd_ = -1;
    std::uint64_t written_ = 0;
    std::uint64_t max_bytes_ = kMaxBytes;
    ErrorSink on_rotation_error_;
};

// open(2) flags and mode shared by the writer and the crash report.
int open_log_file(const char* path);

}  // namespace tavrin::log
