// Every program of these tests types on an X server of its own. A server's
// keymap is shared by all its clients, and the end-to-end tests that run
// beside these bind spare keycodes on the runner's server for the teacher's
// typing: counting or binding spare keycodes there would race with them.
#include <gtest/gtest.h>

#include "x_server.h"

namespace {

class PrivateDisplay : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(tavrin::overlay::test::XServer::start(1280, 800)) << "Xvfb did not start";
    }
};

// gtest owns registered environments.
[[maybe_unused]] const auto* const kPrivateDisplay = ::testing::AddGlobalTestEnvironment(new PrivateDisplay);

}  // namespace
