// Runs the tests in a network namespace of their own, entered before any
// thread exists so every later thread (the SDK's too) lives in it. libwebrtc
// ignores loopback: client and server talk over a veth pair inside it.
#include <gtest/gtest.h>

#include "support/netns.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    tavrin::testing::g_netns_problem = tavrin::testing::enter_network_namespace();
    return RUN_ALL_TESTS();
}
