// An advisory lock (flock) on a folder, held through an open descriptor.
// Exclusive while start-up tidies an install folder, then shared for the
// life of the process: another instance's start sees the folder in use and
// leaves its staging and download files alone.
#pragma once

#include <filesystem>
#include <optional>

#include "lib/core/result.h"

namespace tavrin::platform {

class FolderLock {
public:
    // None when another process holds a lock on `folder`; an error when the
    // folder cannot be opened.
    static Result<std::optional<FolderLock>> try_exclusive(const std::filesystem::path& folder);

    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

    // Turns the exclusive lock into a shared one.
    void share();

private:
    explicit FolderLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace tavrin::platform
