#include "identity_e2e/node_peer.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace tavrin::test {
namespace {

pid_t spawn(const std::vector<std::string>& argv, int* out_fd) {
    // Everything the child needs is built before fork: the child of a threaded
    // process may only make async-signal-safe calls (an allocation there can
    // wait forever on a lock another thread held at fork time).
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    *out_fd = fds[0];
    return pid;
}

}  // namespace

NodePeer::NodePeer(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"node", script};
    argv.insert(argv.end(), args.begin(), args.end());
    int fd = -1;
    pid_ = spawn(argv, &fd);
    if (pid_ < 0) {
        error_ = "cannot start node";
        return;
    }
    // The first line is "READY <port>"; later output is not read (the pipe
    // stays open so the peer never blocks on a closed stdout).
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
    if (line.rfind("READY ", 0) == 0) port_ = std::stoi(line.substr(6));
    else error_ = "peer did not start: " + line;
}

NodePeer::~NodePeer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

Completed run_program(const std::vector<std::string>& argv) {
    int fd = -1;
    pid_t pid = spawn(argv, &fd);
    Completed out;
    if (pid < 0) return out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

bool node_modules_present(const std::string& peer_dir) {
    return std::filesystem::exists(std::filesystem::path(peer_dir) / "node_modules");
}

}  // namespace tavrin::test
