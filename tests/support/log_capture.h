// The test program's log: the process-wide logger writes into a scratch
// folder, and tests look at the lines written since they started looking.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin::test {

class LogCapture {
public:
    // Starts from the current end of the log.
    LogCapture();
    // Lines written since then that contain `text`.
    std::size_t count(std::string_view text) const;
    // The first such line, or "".
    std::string line(std::string_view text) const;
    std::string lines() const;

private:
    std::size_t start_;
};

// Called once by the test program's main before any test runs; `filter` is
// the log filter's text (a program can pass only some targets, to see which
// target a line is written under).
void install_test_logger(const char* filter = "debug");

}  // namespace tavrin::test
