/*
 * Gives the process a new network namespace and sets up a veth pair inside it. unshare has to come
 * before the ip commands: the shell that std::system starts inherits the new namespace and so
 * configures that one, not the host's.
 */
#include "support/netns.h"

#include <sched.h>
#include <unistd.h>

#include <cstdlib>

namespace tavrin::testing {

std::string g_netns_problem = "not set up";

std::string enter_network_namespace() {
    if (geteuid() != 0) return "a network namespace needs root";
    if (unshare(CLONE_NEWNET) != 0) return "unshare(CLONE_NEWNET) failed";
    // Joined with &&, so the first command that fails stops the rest and its status reaches the
    // check below.
    const std::string setup = std::string("ip link set lo up && ip link add lkt0 type veth peer name lkt1 && ") +
                              "ip addr add " + kServerAddress + "/24 dev lkt0 && " + "ip addr add " + kClientAddress +
                              "/24 dev lkt1 && " + "ip link set lkt0 up && ip link set lkt1 up";
    return std::system(setup.c_str()) == 0 ? "" : "veth set-up failed";
}

}  // namespace tavrin::testing
