/*
 * Runs the suite, installing the test logger unless tests are just listed.
 */
#include <gtest/gtest.h>

#include "log_capture.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!GTEST_FLAG_GET(list_tests)) tavrin::consent::testing::install_test_logger();
    return RUN_ALL_TESTS();
}
