/*
 * Loops over write(2) without allocating or locking, so the crash report can use it inside a
 * signal handler.
 */
#include "lib/log/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace tavrin::log {

void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        // Stops on zero as well, which would otherwise repeat without progress.
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void write_to_stderr(std::string_view text) { write_all(STDERR_FILENO, text); }

}  // namespace tavrin::log
