#include "lib/log/logger.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include "support/temp_tree.h"

namespace tavrin::log {
namespace {

using namespace std::chrono;
using tavrin::test::read_file;
using tavrin::test::TempTree;

// A whole second in UTC, so the expected stamp ends in .000000Z and does not depend on the
// machine's time zone.
const Clock::time_point kWhen = sys_days{year{2026} / 5 / 4} + hours{8} + minutes{15} + seconds{2};

// A logger whose outputs and clock the test can see.
struct Harness {
    std::vector<std::string> console;
    std::vector<std::string> notices;
    int clock_calls = 0;
    ConsoleWrite console_status;

    // The callbacks capture this, so the harness must stay in place and outlive the logger. Tests
    // declare it before the logger, which is therefore destroyed first.
    Logger::Options options(Filter filter, bool colour) {
        Logger::Options o;
        o.filter = std::move(filter);
        o.colour = colour;
        o.console = [this](std::string_view line) {
            console.emplace_back(line);
            // Read again at each call, so a test can make the console fail after the logger has
            // been built.
            return console_status;
        };
        o.notice = [this](std::string_view n) { notices.emplace_back(n); };
        o.clock = [this] {
            ++clock_calls;
            return kWhen;
        };
        return o;
    }

    // The same with the default filter and the file output in `path`.
    Logger::Options options_with_file(const std::filesystem::path& path, bool colour) {
        Logger::Options o = options(Filter::default_filter(), colour);
        auto file = RotatingLogWriter::open(path);
        EXPECT_TRUE(file.ok()) << path;
        if (file) o.file.emplace(std::move(file).value());
        return o;
    }
};

TEST(LoggerTest, RejectedLinesAreNeverFormatted) {
    Harness h;
    Logger logger(h.options(Filter::default_filter(), false));
    logger.write(Level::Debug, kLib, "own debug", {});
    logger.write(Level::Debug, "hyper", "other debug", {});
    logger.write(Level::Trace, kLib, "own trace", {});
    logger.write(Level::Info, "hyper", "other info", {{"n", 1}});

    // The default filter passes DEBUG for kLib but only INFO for "hyper", so two of the four lines
    // remain. Levels are padded on the left to five characters, hence two spaces before INFO.
    EXPECT_EQ(h.console, (std::vector<std::string>{"2026-05-04T08:15:02.000000Z DEBUG own debug\n",
                                                   "2026-05-04T08:15:02.000000Z  INFO other info n=1\n"}));
    // The time stamp is taken only for lines that pass.
    EXPECT_EQ(h.clock_calls, 2);
}

TEST(LoggerTest, ColoursReachTheConsoleButNeverTheFile) {
    for (bool colour : {true, false}) {
        SCOPED_TRACE(colour ? "colour on" : "colour off");
        TempTree dir;
        Harness h;
        Logger logger(h.options_with_file(dir.root() / "main.log", colour));
        logger.write(Level::Warn, kLib, "uwaga", {{"k", "v"}});

        const std::string plain = format_line(kWhen, Level::Warn, "uwaga", {{"k", "v"}}, false);
        EXPECT_EQ(read_file(dir.root() / "main.log"), plain);
        ASSERT_EQ(h.console.size(), 1u);
        EXPECT_EQ(h.console[0], format_line(kWhen, Level::Warn, "uwaga", {{"k", "v"}}, colour));
        EXPECT_EQ(h.console[0].find('\x1b') != std::string::npos, colour);
    }
}

TEST(LoggerTest, FailedOutputLosesTheLineThereOnlyAndSaysSo) {
    Harness h;
    Logger::Options o = h.options(Filter::default_filter(), false);
    auto full = RotatingLogWriter::open("/dev/full");
    ASSERT_TRUE(full.ok());
    o.file.emplace(std::move(full).value());
    Logger logger(std::move(o));

    logger.write(Level::Info, kLib, "a", {});
    ASSERT_EQ(h.notices.size(), 1u);
    EXPECT_NE(h.notices[0].find(std::strerror(ENOSPC)), std::string::npos);
    EXPECT_EQ(h.notices[0].back(), '\n');
    EXPECT_EQ(h.console.size(), 1u);

    h.console_status = console_failure(EAGAIN);
    logger.write(Level::Info, kLib, "b", {});
    ASSERT_EQ(h.notices.size(), 3u);
    EXPECT_NE(h.notices[2].find(std::strerror(EAGAIN)), std::string::npos);
    logger.write(Level::Info, kLib, "c", {});
    EXPECT_EQ(h.console.size(), 3u) << "a line lost on the console does not close it";
}

TEST(LoggerTest, AConsoleThatClosesIsReportedOnceAndNotWrittenAgain) {
    for (int err : {EPIPE, EBADF, EIO}) {
        SCOPED_TRACE(std::strerror(err));
        TempTree dir;
        Harness h;
        Logger logger(h.options_with_file(dir.root() / "main.log", false));

        logger.write(Level::Info, kLib, "before", {});
        h.console_status = console_failure(err);
        for (int i = 0; i < 5; ++i) logger.write(Level::Info, kLib, "after", {{"i", i}});

        ASSERT_EQ(h.notices.size(), 1u);
        EXPECT_NE(h.notices[0].find("standardowe wyjście zamknięte"), std::string::npos) << h.notices[0];
        EXPECT_NE(h.notices[0].find(std::strerror(err)), std::string::npos) << h.notices[0];
        EXPECT_EQ(h.console.size(), 2u) << "tried once after it closed";
        const std::string log = read_file(dir.root() / "main.log");
        for (int i = 0; i < 5; ++i) {
            EXPECT_NE(log.find("after i=" + std::to_string(i) + "\n"), std::string::npos) << log;
        }
    }
}

TEST(LoggerTest, ConcurrentLinesStayWholeAcrossRotations) {
    TempTree dir;
    Logger::Options o;
    o.filter = Filter::default_filter();
    o.console = [](std::string_view) { return ConsoleWrite{}; };
    auto file = RotatingLogWriter::open(dir.root() / "main.log", 4096);
    ASSERT_TRUE(file.ok());
    o.file.emplace(std::move(file).value());
    Logger logger(std::move(o));

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&logger, t] {
            for (int i = 0; i < 300; ++i) logger.write(Level::Info, kLib, "wiersz", {{"t", t}, {"i", i}, {"pad", std::string(40, 'p')}});
        });
    }
    for (auto& th : threads) th.join();

    for (const char* name : {"main.log", "main.log.1"}) {
        SCOPED_TRACE(name);
        const std::string content = read_file(dir.root() / name);
        ASSERT_FALSE(content.empty());
        EXPECT_LE(content.size(), 4096u);
        std::istringstream lines(content);
        std::string line;
        while (std::getline(lines, line)) {
            ASSERT_NE(line.find("  INFO wiersz t="), std::string::npos) << line;
            ASSERT_EQ(line.size(), line.rfind('"') + 1) << line;
        }
        EXPECT_EQ(content.back(), '\n');
    }
}

TEST(LogDirTest, FollowsXdgStateHome) {
    // A null pointer stands for an unset variable and "" for one set to nothing. Only an absolute
    // xdg wins; otherwise home gets .local/state added, and with neither usable the result is
    // nullopt.
    struct Case {
        const char* name;
        const char* xdg;
        const char* home;
        std::optional<std::filesystem::path> expected;
    } cases[] = {
        {"XDG_STATE_HOME wins", "/x/state", "/home/ala", "/x/state/tavrin-desktop/logs"},
        {"HOME fallback", nullptr, "/home/ala", "/home/ala/.local/state/tavrin-desktop/logs"},
        {"empty XDG ignored", "", "/home/ala", "/home/ala/.local/state/tavrin-desktop/logs"},
        {"relative XDG ignored", "state", "/home/ala", "/home/ala/.local/state/tavrin-desktop/logs"},
        {"XDG without HOME", "/x/state", nullptr, "/x/state/tavrin-desktop/logs"},
        {"neither", nullptr, nullptr, std::nullopt},
        {"empty HOME, relative XDG", "state", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(log_dir_from(c.xdg, c.home), c.expected);
    }
}

TEST(LogDirTest, NoColorMustHoldAValue) {
    // The value is not read as yes or no: "0" turns colour off just as "1" does.
    struct Case {
        const char* value;
        bool colour;
    } cases[] = {{nullptr, true}, {"", true}, {"1", false}, {"0", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        EXPECT_EQ(colour_from_env(c.value), c.colour);
    }
}

TEST(LogFacadeTest, WritesNothingBeforeInit) {
    // The logger is shared by the whole process, so this test needs a binary in which no earlier
    // test has installed one.
    ASSERT_EQ(process_logger(), nullptr);
    EXPECT_FALSE(enabled(Level::Error, kLib));
    ::testing::internal::CaptureStdout();
    error(kLib, "lost");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace tavrin::log
