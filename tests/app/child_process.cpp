/*
 * Runs a program with a merged environment and its output in two files, and reports how it ended.
 * The constructor prepares the arguments, forks and replaces the child with the program; wait_for
 * polls for the end and keeps the status; the destructor kills and reaps a child whose end
 * wait_for has not seen. status_ ties them together: once it is set, the process id is not used
 * for another system call.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace tavrin::test {

ChildProcess::ChildProcess(const std::string& exe, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env_overrides, const std::string& cwd,
                           const std::string& stdout_path, const std::string& stderr_path) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env_overrides) env[k] = v;
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);

    // Built before fork: the child of a threaded process may only make
    // async-signal-safe calls.
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // Pointers are taken only once env_strings is complete; another push_back could move the
    // strings.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        int out = open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0) dup2(out, 1);
        if (err >= 0) dup2(err, 2);
        // _exit rather than exit, so the child does not run the parent's exit handlers or flush
        // its buffers a second time. 126 stands for a folder that cannot be entered, 127 for a
        // program that cannot be run.
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execve(exe.c_str(), argv.data(), envp.data());
        _exit(127);
    }
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !status_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::optional<ExitStatus> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
    // A reaped child cannot be waited for again, so the first answer is kept and repeated.
    if (status_) return status_;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The deadline is checked after the body, so a timeout of 0 still polls once.
    do {
        int st = 0;
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            ExitStatus s;
            if (WIFEXITED(st)) {
                s.exited = true;
                s.code = WEXITSTATUS(st);
            } else if (WIFSIGNALED(st)) {
                s.signal = WTERMSIG(st);
            }
            status_ = s;
            return status_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace tavrin::test
