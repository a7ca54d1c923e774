#pragma once

#include <string>

namespace tavrin::testing {

inline constexpr const char* kServerAddress = "10.203.0.1";
inline constexpr const char* kClientAddress = "10.203.0.2";

// Empty when the test binary runs in its own network namespace.
extern std::string g_netns_problem;

// Moves the process into a network namespace of its own with a veth pair
// between the two addresses; call before any thread exists. The problem, or
// empty.
std::string enter_network_namespace();

}  // namespace tavrin::testing
