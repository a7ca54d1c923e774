// A file only this user can read, removed when its owner lets it go: for
// something large that must not be held in memory (an update download).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "lib/core/result.h"

namespace tavrin {

class PrivateFile {
public:
    // A new empty file `folder`/`prefix`XXXXXX (mode 0600), open for reading
    // and writing.
    static Result<PrivateFile> create(const std::filesystem::path& folder, std::string_view prefix);

    PrivateFile(PrivateFile&& other) noexcept;
    PrivateFile& operator=(PrivateFile&& other) noexcept;
    PrivateFile(const PrivateFile&) = delete;
    PrivateFile& operator=(const PrivateFile&) = delete;
    // Closes and removes the file.
    ~PrivateFile();

    // Writes all of `bytes` at the end.
    Status append(std::string_view bytes);

    // The open descriptor (-1 once moved from); readers share its offset.
    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }
    // Bytes appended so far.
    std::uint64_t size() const { return size_; }

private:
    PrivateFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    void remove();

    int fd_ = -1;
    std::filesystem::path path_;
    std::uint64_t size_ = 0;
};

}  // namespace tavrin
