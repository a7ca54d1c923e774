// Starts the application as a child process with its own environment and
// captured output, for end-to-end tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::test {

struct ExitStatus {
    bool exited = false;  // normal exit (else killed by `signal`)
    int code = -1;
    int signal = 0;
};

class ChildProcess {
public:
    ChildProcess(const std::string& exe, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env_overrides, const std::string& cwd,
                 const std::string& stdout_path, const std::string& stderr_path);
    ~ChildProcess();  // kills a child still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    std::optional<ExitStatus> wait_for(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
    std::optional<ExitStatus> status_;
};

std::string read_file(const std::string& path);

}  // namespace tavrin::test
