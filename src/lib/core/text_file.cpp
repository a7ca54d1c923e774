/*
 * Writing fills a temporary file beside the target and then renames it over the target; reading
 * gathers the whole file in memory and checks its encoding at the end. Both work on raw
 * descriptors and turn errno into an error text led by a path.
 */
#include "lib/core/text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/core/utf8.h"

namespace tavrin {
namespace fs = std::filesystem;
namespace {

Error os_error(const std::string& what, int err) { return Error(what + ": " + std::strerror(err)); }

}  // namespace

Status write_file_atomic(const fs::path& path, std::string_view content) {
    // A name of its own for every write, so two writes at once never share
    // (and truncate) one temporary file; mkstemp creates it 0600.
    std::string tmp_name = path.string() + ".tmp-XXXXXX";
    int fd = ::mkostemp(tmp_name.data(), O_CLOEXEC);
    const fs::path tmp = tmp_name;
    if (fd < 0) return os_error(tmp.string(), errno);
    std::size_t done = 0;
    // write may take fewer bytes than asked, so `done` advances by what it took; a call
    // interrupted by a signal is repeated from the same place.
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, as close and unlink may overwrite errno.
            int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return os_error(tmp.string(), err);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return os_error(tmp.string(), err);
    }
    // The temporary name only adds a suffix to the target's, so both lie in one directory and the
    // rename replaces the target in one step, after its data was synced.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return os_error(path.string(), err);
    }
    return {};
}

Result<std::optional<std::string>> read_text_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        return os_error(path.string(), errno);
    }
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return os_error(path.string(), err);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Checked on the whole text, as a character may be split between two reads of 4096 bytes.
    if (!is_valid_utf8(out)) return Error("stream did not contain valid UTF-8");
    return std::optional<std::string>(std::move(out));
}

}  // namespace tavrin
