#include "support/node_peer.h"

#include <filesystem>

namespace tavrin::test {

NodePeer::NodePeer(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"node", script};
    argv.insert(argv.end(), args.begin(), args.end());
    // Sanitizer options of the test binary mean nothing to node.
    process_ = std::make_unique<ChildProcess>(argv, ChildOptions{.unset_env = {"LD_PRELOAD"}, .inherit_stderr = true});
    if (!process_->started()) {
        error_ = process_->error();
        return;
    }
    // The first line is "READY <port>". Later output is not read: the pipe
    // stays open so the peer never blocks on a closed stdout. Its standard
    // error goes to the test's, where a failing peer's complaint shows.
    std::string seen;
    while (auto line = process_->read_line(std::chrono::seconds(30))) {
        if (line->rfind("READY ", 0) == 0) {
            port_ = std::stoi(line->substr(6));
            return;
        }
        seen += *line + "\n";
    }
    error_ = "peer did not start: " + seen + process_->read_to_end(std::chrono::seconds(1));
}

bool node_modules_present(const std::string& peer_dir) {
    return std::filesystem::exists(std::filesystem::path(peer_dir) / "node_modules");
}

}  // namespace tavrin::test
