// Child processes for tests: a program started with an environment overlay,
// a working folder and its output in a file or on a pipe. Every wait is
// bounded, so a helper that dies or hangs fails the test with what it wrote
// instead of blocking the run.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::test {

struct ExitStatus {
    bool exited = false;  // normal exit (else killed by `signal`)
    int code = -1;
    int signal = 0;

    // Exit code, or 128 + signal number as shells report it.
    int shell_code() const { return exited ? code : 128 + signal; }
};

struct ChildOptions {
    std::map<std::string, std::string> env;  // set on top of this process's environment
    std::vector<std::string> unset_env;      // removed from it
    std::string cwd;                         // empty: this process's
    // Empty: standard output (and standard error, unless a file is named for
    // it) come back through read_line/read_to_end. A path: appended there.
    std::string stdout_path;
    std::string stderr_path;
    bool inherit_stderr = false;  // standard error stays this process's own
    bool stdin_pipe = false;  // else the child reads /dev/null
};

class ChildProcess {
public:
    // argv[0] is looked up on PATH when it holds no slash.
    explicit ChildProcess(std::vector<std::string> argv, ChildOptions options = {});
    ~ChildProcess();  // kills and reaps a child still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0 || status_.has_value(); }
    const std::string& error() const { return error_; }
    pid_t pid() const { return pid_; }

    // The next line of piped output without its newline; none at the end of
    // the output or when nothing came for `patience`.
    std::optional<std::string> read_line(std::chrono::milliseconds patience = std::chrono::seconds(30));
    // Piped output until it ends or `patience` runs out; what was not yet read as lines included.
    std::string read_to_end(std::chrono::milliseconds patience);

    // Standard input (with `stdin_pipe`): false once the child stopped reading.
    bool write_stdin(std::string_view data);
    void close_stdin();

    std::optional<ExitStatus> wait_for(std::chrono::milliseconds timeout);
    // Exit code as a shell reports it (128 + signal); -1 when the child is
    // still running after `limit` or never started.
    int exit_code(std::chrono::milliseconds limit = std::chrono::seconds(30));
    bool alive();
    void send_signal(int sig);

private:
    // One more chunk of piped output into the buffer; false at its end or
    // when nothing came before `deadline`.
    bool read_more(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
    std::string buffer_;
    std::string error_;
    std::optional<ExitStatus> status_;
};

// Runs a program to its end within `limit` (killed past it). `status` is its
// exit code, -1 when it could not run, was killed by a signal or ran out of
// time; `out` and `err` are what it wrote on standard output and error (and
// in `err`, why it was killed).
struct Completed {
    int status = -1;
    std::string out;
    std::string err;
};
Completed run_program(const std::vector<std::string>& argv,
                      std::chrono::milliseconds limit = std::chrono::seconds(120));

std::string read_file(const std::filesystem::path& p);

}  // namespace tavrin::test
