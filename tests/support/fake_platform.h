// The fake platform (tests/peers/fake-platform) for the tests of one suite:
// started once when its packages are installed, driven through its admin
// endpoints ("/__admin/...").
#pragma once

#include <memory>
#include <string>

#include "support/node_peer.h"

namespace tavrin::test {

inline constexpr const char* kNoFakePlatform = "fake platform not available (npm ci in tests/peers/fake-platform)";

// None when `npm ci` has not run in the peer's folder; a peer with port 0
// when it did not start (its error() says why).
std::unique_ptr<NodePeer> start_fake_platform(const std::string& peers_dir);

// One request to the peer with a JSON body; the answer's body, "" when it failed.
std::string admin_call(const NodePeer& platform, const std::string& method, const std::string& path,
                       const std::string& body);

}  // namespace tavrin::test
