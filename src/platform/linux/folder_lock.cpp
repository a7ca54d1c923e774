/*
 * Ties a folder's flock to an open descriptor, so closing the descriptor gives the lock up. Trying
 * for the exclusive lock does not wait, and a lock held elsewhere comes back as an empty result,
 * not an error. A move hands the descriptor on and leaves -1 behind, so one object closes it.
 */
#include "platform/linux/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace tavrin::platform {

Result<std::optional<FolderLock>> FolderLock::try_exclusive(const std::filesystem::path& folder) {
    // Close-on-exec: a restarted program takes the lock anew.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Error("cannot open " + folder.string() + ": " + std::system_category().message(errno));
    // From here `lock` owns the descriptor, so both returns after a failed flock close it.
    FolderLock lock(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return std::optional<FolderLock>(std::move(lock));
    const int err = errno;
    if (err == EWOULDBLOCK) return std::optional<FolderLock>();
    return Error("cannot lock " + folder.string() + ": " + std::system_category().message(err));
}

FolderLock::FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
}

void FolderLock::share() {
    if (fd_ >= 0) ::flock(fd_, LOCK_SH);
}

}  // namespace tavrin::platform
