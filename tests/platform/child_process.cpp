/*
 * Runs a program with its standard output on a pipe and hands that output back line by line. The
 * constructor spawns the child, read_line moves the pipe through buffer_, and wait collects the
 * exit status. After reaping, pid_ is -1, so neither the destructor nor kill_hard can signal a
 * process number that the system has since reused.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

extern char** environ;

namespace tavrin::testing {

namespace {
constexpr int kHangGuardMs = 30000;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& cwd) {
    int fds[2];
    // The child keeps only the copy on descriptor 1, since dup2 clears close-on-exec there. A
    // stray write end in a child would keep the reader from seeing the end of output.
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<std::string> owned = argv;
    // These pointers lead into owned, which must stay unchanged until posix_spawn returns.
    std::vector<char*> args;
    for (auto& a : owned) args.push_back(a.data());
    args.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        std::fprintf(stderr, "cannot start %s: %d\n", args[0], rc);
        std::abort();
    }
    out_ = fds[0];
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        wait();
    }
    if (out_ >= 0) ::close(out_);
}

// With "ab\ncd" buffered it returns "ab" and keeps "cd". Text without a final newline is dropped
// at the end of output. The guard applies to each poll, not to the whole call.
std::optional<std::string> ChildProcess::read_line() {
    for (;;) {
        if (auto end = buffer_.find('\n'); end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return line;
        }
        pollfd p{out_, POLLIN, 0};
        const int ready = ::poll(&p, 1, kHangGuardMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char chunk[4096];
        const ssize_t n = ::read(out_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

int ChildProcess::wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    pid_ = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

void ChildProcess::kill_hard() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
}

}  // namespace tavrin::testing
