// A node test peer in a child process: started with its script, ready once
// it prints "READY <port>", stopped when the object goes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tavrin::test {

class NodePeer {
public:
    // Empty port() when the peer could not start (see error()).
    NodePeer(const std::string& script, const std::vector<std::string>& args = {});
    ~NodePeer();
    NodePeer(const NodePeer&) = delete;
    NodePeer& operator=(const NodePeer&) = delete;

    int port() const { return port_; }
    const std::string& error() const { return error_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string error_;
};

// Runs a program to its end; its exit status (-1 when it could not run) and
// its standard output.
struct Completed {
    int status = -1;
    std::string out;
};
Completed run_program(const std::vector<std::string>& argv);

bool node_modules_present(const std::string& peer_dir);

}  // namespace tavrin::test
