// A node test peer in a child process: started with its script, ready once
// it prints "READY <port>", stopped when the object goes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace tavrin::test {

class NodePeer {
public:
    // Empty port() when the peer could not start (error() then holds what it wrote).
    NodePeer(const std::string& script, const std::vector<std::string>& args = {});
    NodePeer(const NodePeer&) = delete;
    NodePeer& operator=(const NodePeer&) = delete;

    int port() const { return port_; }
    const std::string& error() const { return error_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
    std::string error_;
};

bool node_modules_present(const std::string& peer_dir);

}  // namespace tavrin::test
