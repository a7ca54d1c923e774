#include "support/log_capture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/log/logger.h"

namespace tavrin::test {
namespace {

std::filesystem::path& log_file() {
    static std::filesystem::path path;
    return path;
}

// A file that cannot be opened reads as an empty string, so a capture made then starts at offset
// 0.
std::string read_log() {
    std::ifstream in(log_file(), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

}  // namespace

void install_test_logger(const char* filter) {
    char dir_template[] = "/tmp/tavrin-test-log-XXXXXX";
    const char* dir = ::mkdtemp(dir_template);
    if (!dir) std::abort();
    ::setenv("XDG_STATE_HOME", dir, 1);
    ::setenv("TAVRIN_LOG", filter, 1);
    ::setenv("NO_COLOR", "1", 1);
    log::init_logging();
    log_file() = *log::log_dir() / log::kMainLogName;
}

LogCapture::LogCapture() : start_(read_log().size()) {}

std::size_t LogCapture::count(std::string_view text) const {
    const std::string tail = read_log().substr(start_);
    std::size_t n = 0;
    std::istringstream lines(tail);
    for (std::string line; std::getline(lines, line);) {
        // A line counts once, however often the text occurs in it.
        if (line.find(text) != std::string::npos) ++n;
    }
    return n;
}

// The offset relies on the log only growing: if the file were shorter than start_, substr would
// throw std::out_of_range.
std::string LogCapture::lines() const { return read_log().substr(start_); }

std::string LogCapture::line(std::string_view text) const {
    std::istringstream all(lines());
    for (std::string line; std::getline(all, line);) {
        if (line.find(text) != std::string::npos) return line;
    }
    return "";
}

}  // namespace tavrin::test
