#include "lib/core/private_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace tavrin {

Result<PrivateFile> PrivateFile::create(const std::filesystem::path& folder, std::string_view prefix) {
    std::string pattern = (folder / (std::string(prefix) + "XXXXXX")).string();
    // mkstemp makes the file 0600 whatever the umask.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        return Error("cannot create a file in " + folder.string() + ": " + std::system_category().message(errno));
    }
    return PrivateFile(fd, std::filesystem::path(pattern));
}

PrivateFile::PrivateFile(PrivateFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::exchange(other.path_, {})), size_(std::exchange(other.size_, 0)) {}

PrivateFile& PrivateFile::operator=(PrivateFile&& other) noexcept {
    if (this != &other) {
        remove();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::exchange(other.path_, {});
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

PrivateFile::~PrivateFile() { remove(); }

void PrivateFile::remove() {
    if (!path_.empty()) ::unlink(path_.c_str());
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_.clear();
}

Status PrivateFile::append(std::string_view bytes) {
    if (fd_ < 0) return Error("the file is closed");
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error("cannot write " + path_.string() + ": " + std::system_category().message(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        size_ += static_cast<std::uint64_t>(n);
    }
    return {};
}

}  // namespace tavrin
