// Runs the tests in a network namespace of their own, entered before any
// thread exists so every later thread (the SDK's too) lives in it. libwebrtc
// ignores loopback: client and server talk over a veth pair inside it.
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support/netns.h"

namespace tavrin::testing {

std::string g_netns_problem = "not set up";

}  // namespace tavrin::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    using tavrin::testing::g_netns_problem;
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    if (geteuid() != 0) {
        g_netns_problem = "a network namespace needs root";
    } else if (unshare(CLONE_NEWNET) != 0) {
        g_netns_problem = "unshare(CLONE_NEWNET) failed";
    } else {
        const std::string setup = std::string("ip link set lo up && ip link add lkt0 type veth peer name lkt1 && ") +
                                  "ip addr add " + tavrin::testing::kServerAddress + "/24 dev lkt0 && " +
                                  "ip addr add " + tavrin::testing::kClientAddress + "/24 dev lkt1 && " +
                                  "ip link set lkt0 up && ip link set lkt1 up";
        g_netns_problem = std::system(setup.c_str()) == 0 ? "" : "veth set-up failed";
    }
    return RUN_ALL_TESTS();
}
