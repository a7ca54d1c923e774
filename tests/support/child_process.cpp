/*
 * Starts a program in a process group of its own, talks to it over pipes or files, and collects
 * its exit status. The constructor wires up the descriptors and keeps only the parent's ends. Both
 * read calls draw on one buffer that read_more fills, so lines and remaining output can be mixed
 * without losing bytes. A child is reaped once, by wait_for or else by the destructor, and pid_ is
 * reset after wait_for has done so. Piped output should be read before waiting for the exit, since
 * a child facing a full pipe stops until someone reads.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

extern char** environ;

namespace tavrin::test {
namespace {

using Clock = std::chrono::steady_clock;

// The order decides conflicts: inherited values first, then removals, then the overlay, so a name
// in both unset_env and env ends up set. Entries split at the first '=', so "A=b=c" gives A the
// value "b=c".
std::vector<std::string> merged_environment(const ChildOptions& o) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view kv = *e;
        if (auto eq = kv.find('='); eq != std::string_view::npos) {
            env[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
        }
    }
    for (const auto& name : o.unset_env) env.erase(name);
    for (const auto& [k, v] : o.env) env[k] = v;
    std::vector<std::string> out;
    for (const auto& [k, v] : env) out.push_back(k + "=" + v);
    return out;
}

int open_output(const std::string& path) {
    // Append mode lets two descriptors opened on the same path, one for each output stream, add to
    // the file without overwriting each other.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

// An exit with 3 gives exited and code 3. Death by SIGKILL leaves exited false with signal 9,
// which shell_code reports as 137.
ExitStatus decode(int st) {
    ExitStatus s;
    if (WIFEXITED(st)) {
        s.exited = true;
        s.code = WEXITSTATUS(st);
    } else if (WIFSIGNALED(st)) {
        s.signal = WTERMSIG(st);
    }
    return s;
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, ChildOptions options) {
    if (argv.empty()) {
        error_ = "no program given";
        return;
    }
    // These strings own the text that envp and args point into, so they must stay alive and
    // unchanged until the spawn call. Both pointer lists need a closing null.
    std::vector<std::string> env = merged_environment(options);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int out_pipe[2] = {-1, -1};
    int in_pipe[2] = {-1, -1};
    int out_file = -1;
    int err_file = -1;
    const auto fail = [&](const std::string& what) {
        // errno is read first, because the close calls below may change it.
        error_ = what + ": " + std::strerror(errno);
        for (int fd : {out_pipe[0], out_pipe[1], in_pipe[0], in_pipe[1], out_file, err_file}) {
            if (fd >= 0) ::close(fd);
        }
        posix_spawn_file_actions_destroy(&actions);
    };

    if (options.stdin_pipe) {
        // Close-on-exec keeps the child from inheriting the parent's end; holding the write end of
        // its own input, it would never see that input end. The copy made by dup2 does not carry
        // the flag and survives the exec.
        if (::pipe2(in_pipe, O_CLOEXEC) != 0) { fail("pipe"); return; }
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (options.stdout_path.empty()) {
        if (::pipe2(out_pipe, O_CLOEXEC) != 0) { fail("pipe"); return; }
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    } else {
        out_file = open_output(options.stdout_path);
        if (out_file < 0) { fail("cannot open " + options.stdout_path); return; }
        posix_spawn_file_actions_adddup2(&actions, out_file, STDOUT_FILENO);
    }
    if (options.inherit_stderr) {
        // left as it is
    } else if (options.stderr_path.empty()) {
        // File actions run in the order added, so standard output already points at its pipe or
        // file here and standard error follows it there.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    } else {
        err_file = open_output(options.stderr_path);
        if (err_file < 0) { fail("cannot open " + options.stderr_path); return; }
        posix_spawn_file_actions_adddup2(&actions, err_file, STDERR_FILENO);
    }
    // Takes effect in the child only. Output paths were opened above by this process, so relative
    // ones are resolved against its own folder, not cwd.
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

    // Its own process group, so what the helper starts (a browser, say) goes with it.
    posix_spawnattr_t attrs;
    posix_spawnattr_init(&attrs);
    posix_spawnattr_setflags(&attrs, POSIX_SPAWN_SETPGROUP);
    // Zero makes the child's pid the group id, which is what lets kill(-pid) reach the whole
    // group.
    posix_spawnattr_setpgroup(&attrs, 0);
    const int rc = ::posix_spawnp(&pid_, args[0], &actions, &attrs, args.data(), envp.data());
    posix_spawnattr_destroy(&attrs);
    if (rc != 0) {
        // posix_spawnp returns its error instead of setting errno, and fail reads errno.
        errno = rc;
        pid_ = -1;
        { fail("cannot start " + argv[0]); return; }
    }
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copies now. If this process kept the pipe's write end open, reading
    // would never reach the end of the output.
    for (int fd : {out_pipe[1], in_pipe[0], out_file, err_file}) {
        if (fd >= 0) ::close(fd);
    }
    // Stays -1 when output goes to a file, so the read calls then return at once with nothing. in_
    // is likewise -1 without stdin_pipe.
    out_ = out_pipe[0];
    in_ = in_pipe[1];
}

ChildProcess::~ChildProcess() {
    close_stdin();
    // Only a child not yet reaped is signalled; wait_for resets pid_, since the system may give
    // the number to another process.
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (out_ >= 0) ::close(out_);
}

bool ChildProcess::read_more(Clock::time_point deadline) {
    while (out_ >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The remainder is cut to whole milliseconds, so less than one left counts as expired, and
        // a patience of zero returns without looking at the pipe.
        if (left.count() <= 0) return false;
        pollfd p{out_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char chunk[4096];
        const ssize_t n = ::read(out_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(out_);
            // Marks the end of the output, so later calls return false without polling.
            out_ = -1;
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
    return false;
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds patience) {
    // Set once for the whole line, so a child that sends a few bytes at a time cannot extend the
    // wait.
    const auto deadline = Clock::now() + patience;
    for (;;) {
        // With "a\nb" buffered this returns "a" and keeps "b". An empty line comes back as an
        // empty string, distinct from no line.
        if (auto end = buffer_.find('\n'); end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return line;
        }
        // A last line without a newline stays in the buffer for read_to_end.
        if (!read_more(deadline)) return std::nullopt;
    }
}

std::string ChildProcess::read_to_end(std::chrono::milliseconds patience) {
    const auto deadline = Clock::now() + patience;
    while (read_more(deadline)) {
    }
    // Empties the buffer as well, so a second call does not repeat the text.
    return std::exchange(buffer_, {});
}

bool ChildProcess::write_stdin(std::string_view data) {
    while (in_ >= 0 && !data.empty()) {
        const ssize_t n = ::write(in_, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // A pipe may take only part of the data, so the loop goes on with the rest.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return in_ >= 0;
}

void ChildProcess::close_stdin() {
    if (in_ >= 0) ::close(in_);
    // Makes a repeated call harmless, including the one from the destructor. Closing is what tells
    // the child that its input has ended.
    in_ = -1;
}

std::optional<ExitStatus> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
    // The system hands out an exit status once, so it is kept for later calls.
    if (status_) return status_;
    if (pid_ <= 0) return std::nullopt;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int st = 0;
        const pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            status_ = decode(st);
            ::kill(-pid_, SIGKILL);  // whatever it left behind in its group
            pid_ = -1;
            return status_;
        }
        // Tested after waitpid, so even a timeout of zero checks the child once; alive() depends
        // on that.
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int ChildProcess::exit_code(std::chrono::milliseconds limit) {
    auto status = wait_for(limit);
    return status ? status->shell_code() : -1;
}

// Not a pure query: when the child has ended, this reaps it, stores its status and kills its
// group.
bool ChildProcess::alive() { return pid_ > 0 && !wait_for(std::chrono::milliseconds(0)); }

void ChildProcess::send_signal(int sig) {
    // Goes to the child alone, not to its group.
    if (pid_ > 0) ::kill(pid_, sig);
}

Completed run_program(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    Completed done;
    std::string err_path = (std::filesystem::temp_directory_path() / "tavrin-test-stderr-XXXXXX").string();
    // Replaces the X's in place, so err_path holds the real name afterwards.
    const int err_fd = ::mkstemp(err_path.data());
    if (err_fd < 0) {
        done.err = "mkstemp: " + std::string(std::strerror(errno));
        return done;
    }
    ::close(err_fd);
    {
        // Standard error goes to a file so that only one pipe needs reading; with two, the child
        // could block on the one not being read.
        ChildProcess child(argv, {.stderr_path = err_path});
        if (!child.started()) {
            done.err = child.error();
        } else {
            const auto deadline = Clock::now() + limit;
            done.out = child.read_to_end(limit);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // Reading and waiting share one limit: of 120 s, 90 s spent reading leave 30 s here. A
            // negative remainder becomes 0, which still allows one check.
            auto status = child.wait_for(std::max(left, std::chrono::milliseconds(0)));
            done.err = read_file(err_path);
            // A child still running is killed when it goes out of scope at the end of this block.
            if (!status) {
                done.err += "[" + argv[0] + " killed: still running after " + std::to_string(limit.count()) + " ms]";
            } else if (status->exited) {
                done.status = status->code;
            } else {
                done.err += "[" + argv[0] + " killed by signal " + std::to_string(status->signal) + "]";
            }
        }
    }
    ::unlink(err_path.c_str());
    return done;
}

std::string read_file(const std::filesystem::path& p) {
    // A file that cannot be opened yields an empty string, the same as an empty file.
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace tavrin::test
