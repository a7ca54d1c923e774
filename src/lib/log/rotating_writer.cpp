/*
 * Appends to a log file and keeps one older generation beside it. open() hands out a writer that
 * owns the descriptor; write() adds what remains to the running count and calls rotate() when the
 * sum passes the limit. Nothing here locks, so calls on one writer must be serialised by its
 * owner, as Logger does with its file mutex.
 */
#include "lib/log/rotating_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "lib/log/write_all.h"

namespace tavrin::log {

// O_APPEND puts each write at the current end, even while another descriptor is writing to the
// same file. O_CLOEXEC keeps the descriptor out of programs started by exec.
int open_log_file(const char* path) {
    return ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

Result<RotatingLogWriter> RotatingLogWriter::open(std::filesystem::path path, std::uint64_t max_bytes,
                                                  ErrorSink on_rotation_error) {
    int fd = open_log_file(path.c_str());
    if (fd < 0) return make_error("cannot open " + path.string() + ": " + std::strerror(errno));
    std::uint64_t size = 0;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) size = static_cast<std::uint64_t>(st.st_size);
    // Calling an empty std::function would throw, so a missing sink is replaced here.
    if (!on_rotation_error) on_rotation_error = write_to_stderr;
    return RotatingLogWriter(std::move(path), fd, size, max_bytes, std::move(on_rotation_error));
}

RotatingLogWriter::RotatingLogWriter(std::filesystem::path path, int fd, std::uint64_t written,
                                     std::uint64_t max_bytes, ErrorSink sink)
    : path_(std::move(path)),
      rotated_path_(path_.string() + ".1"),
      fd_(fd),
      written_(written),
      max_bytes_(max_bytes),
      on_rotation_error_(std::move(sink)) {}

// The source is left with -1, which the destructor skips, so the descriptor is closed once.
RotatingLogWriter::RotatingLogWriter(RotatingLogWriter&& other) noexcept
    : path_(std::move(other.path_)),
      rotated_path_(std::move(other.rotated_path_)),
      fd_(std::exchange(other.fd_, -1)),
      written_(other.written_),
      max_bytes_(other.max_bytes_),
      on_rotation_error_(std::move(other.on_rotation_error_)) {}

RotatingLogWriter& RotatingLogWriter::operator=(RotatingLogWriter&& other) noexcept {
    // Self-assignment would otherwise close the descriptor it goes on using.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        path_ = std::move(other.path_);
        rotated_path_ = std::move(other.rotated_path_);
        fd_ = std::exchange(other.fd_, -1);
        written_ = other.written_;
        max_bytes_ = other.max_bytes_;
        on_rotation_error_ = std::move(other.on_rotation_error_);
    }
    return *this;
}

RotatingLogWriter::~RotatingLogWriter() {
    if (fd_ >= 0) ::close(fd_);
}

void RotatingLogWriter::rotate() {
    int err = 0;
    // rename() replaces an existing ".1", so no more than one old generation remains.
    if (::rename(path_.c_str(), rotated_path_.c_str()) != 0) {
        err = errno;
    } else {
        // The new file is opened before the old descriptor is closed, so fd_ stays usable if
        // opening fails.
        int fresh = open_log_file(path_.c_str());
        if (fresh < 0) {
            err = errno;
        } else {
            ::close(fd_);
            fd_ = fresh;
            written_ = 0;
            return;
        }
    }
    // Keep the old handle and the count: the next write tries again.
    on_rotation_error_(std::string("tavrin-desktop: rotacja logu nieudana: ") + std::strerror(err) + "\n");
}

Status RotatingLogWriter::write(std::string_view bytes) {
    while (!bytes.empty()) {
        // With a limit of 100 and 90 written, 10 more bytes still fit, while 11 rotate first.
        if (written_ + bytes.size() > max_bytes_) rotate();
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return make_error(std::strerror(errno));
        }
        // Treated as an error, since repeating a write that takes nothing could loop for ever.
        if (n == 0) return make_error("write zero");
        // A short write moves n from the remainder to the count, so the sum tested above is
        // unchanged and a text that fitted is not split by a rotation.
        written_ += static_cast<std::uint64_t>(n);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace tavrin::log
