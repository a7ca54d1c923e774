/*
 * Starts the Node peer from its folder and sends it blocking admin requests.
 */
#include "support/fake_platform.h"

#include "lib/http/client.h"

namespace tavrin::test {

std::unique_ptr<NodePeer> start_fake_platform(const std::string& peers_dir) {
    // Checked first so that callers get null for missing packages, distinct from a peer that was
    // created but failed to start.
    if (!node_modules_present(peers_dir + "/fake-platform")) return nullptr;
    return std::make_unique<NodePeer>(peers_dir + "/fake-platform/server.mjs");
}

std::string admin_call(const NodePeer& platform, const std::string& method, const std::string& path,
                       const std::string& body) {
    http::Request r{method, platform.url() + path, {{"Content-Type", "application/json"}}, body};
    auto resp = http::Client().send_blocking(r);
    // The status code is not looked at, and a failed request looks the same as an empty answer.
    return resp ? resp->body : "";
}

}  // namespace tavrin::test
