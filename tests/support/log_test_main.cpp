// The main of test programs that read their own log lines.
#include <gtest/gtest.h>

#include "support/log_capture.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!GTEST_FLAG_GET(list_tests)) tavrin::test::install_test_logger();
    return RUN_ALL_TESTS();
}
