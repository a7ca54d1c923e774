// A child process for tests: argv, optional working folder, stdout read by line.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tavrin::testing {

class ChildProcess {
public:
    // Starts argv[0] (a path) with stdout on a pipe; aborts the test binary on failure.
    ChildProcess(const std::vector<std::string>& argv, const std::string& cwd = {});
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();  // kills and reaps a child still running

    // The next line without its newline; nullopt at end of output (or after a
    // long hang guard, so a broken child fails the test instead of blocking it).
    std::optional<std::string> read_line();
    // Exit code, or 128 + signal number.
    int wait();
    void kill_hard();

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

}  // namespace tavrin::testing
