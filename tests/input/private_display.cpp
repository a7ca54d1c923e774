// Every program of these tests types on an X server of its own. A server's
// keymap is shared by all its clients, and the end-to-end tests that run
// beside these bind spare keycodes on the runner's server for the teacher's
// typing: counting or binding spare keycodes there would race with them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <X11/Xlib.h>

#include "x_server.h"

namespace {

int g_exit_code = 0;

// Xlib ends the process when a connection breaks; once the results are in,
// the server going away with the program is no failure of its own.
int exit_with_the_results(Display*) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(g_exit_code);
}

class PrivateDisplay : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(tavrin::overlay::test::XServer::start(1280, 800)) << "Xvfb did not start";
    }
    // Input threads end with the program, after the server (a static) is gone.
    void TearDown() override {
        g_exit_code = ::testing::UnitTest::GetInstance()->Passed() ? 0 : 1;
        XSetIOErrorHandler(&exit_with_the_results);
    }
};

// gtest owns registered environments.
[[maybe_unused]] const auto* const kPrivateDisplay = ::testing::AddGlobalTestEnvironment(new PrivateDisplay);

}  // namespace
