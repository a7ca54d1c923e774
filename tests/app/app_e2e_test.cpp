// The real executable under Xvfb: the main window shows the embedded page, a
// second start hands over and exits, closing the window ends the process, a
// closed standard output costs only its lines, and one missing at start does
// not put console lines into the log file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "support/child_process.h"
#include "support/running_app.h"
#include "x11_probe.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavrin::test::ChildProcess;
using tavrin::test::read_file;
using tavrin::test::X11Probe;

namespace {

constexpr const char* kTitle = "Zadivavo Tavrin";

// Steps on by one character, so overlapping matches count too: "aa" is found twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
    return n;
}

// The brand mark's ring is drawn in the lime token colour (#cbee45).
bool has_lime_pixel(const std::vector<std::uint32_t>& px) {
    for (auto p : px) {
        int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
        // Each channel gets a margin, as a painted colour can be slightly off the token. 0xcb is
        // 203, so a red from 180 to 226 passes; blue has the wider margin.
        if (std::abs(r - 0xcb) < 24 && std::abs(g - 0xee) < 24 && std::abs(b - 0x45) < 40) return true;
    }
    return false;
}

class AppE2E : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP leaves SetUp at once, but TearDown still runs; root_ is then an empty path,
        // for which remove_all removes nothing.
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
        if (!probe_.connected()) GTEST_SKIP() << "cannot open the X display";
        root_ = fs::temp_directory_path() / ("tavrin-e2e-" + std::to_string(getpid()));
        fs::remove_all(root_);
        env_ = tavrin::test::scratch_environment(root_);
        fs::create_directories(root_ / "cwd2");
    }
    void TearDown() override { fs::remove_all(root_); }

    // name keeps the output files of two runs in one test apart; the log file read by log_text is
    // shared by them.
    std::unique_ptr<ChildProcess> start(const std::vector<std::string>& args, const std::string& cwd,
                                        const std::string& name) {
        std::vector<std::string> argv{TAVRIN_DESKTOP_EXE};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<ChildProcess>(argv, tavrin::test::ChildOptions{
                                                        .env = env_,
                                                        .cwd = cwd,
                                                        .stdout_path = (root_ / (name + ".out")).string(),
                                                        .stderr_path = (root_ / (name + ".err")).string(),
                                                    });
    }
    std::string log_text() { return read_file((root_ / "state/tavrin-desktop/logs/main.log").string()); }

    // The main window of `app`, once it shows; none when the program ends
    // first (its standard error in the failure) or no window comes.
    std::optional<Window> main_window(ChildProcess& app, const fs::path& err) {
        for (int i = 0; i < 600; ++i) {
            if (app.wait_for(0ms)) {
                ADD_FAILURE() << "the program ended: " << read_file(err.string());
                return std::nullopt;
            }
            if (auto win = probe_.find_window(kTitle)) return win;
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }

    X11Probe probe_;
    fs::path root_;
    std::map<std::string, std::string> env_;
};

TEST_F(AppE2E, MainWindowShowsPageAndSecondStartHandsOver) {
    auto first = start({}, root_.string(), "first");

    std::optional<Window> win;
    // Up to 600 tries with 50 ms between them, about 30 s. If the program ends in the meantime,
    // the test fails at once and shows its standard error instead of waiting on.
    for (int i = 0; i < 600 && !win; ++i) {
        ASSERT_FALSE(first->wait_for(0ms)) << read_file((root_ / "first.err").string());
        win = probe_.find_window(kTitle);
        if (!win) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(win) << "the main window did not appear";

    auto geo = probe_.geometry(*win);
    ASSERT_TRUE(geo);
    EXPECT_EQ(geo->width, 420u);
    EXPECT_EQ(geo->height, 560u);
    auto screen = probe_.screen();
    // Integer division, as an odd margin leaves half a pixel: on a screen 1365 wide, (1365 - 420)
    // / 2 gives 472.
    EXPECT_EQ(geo->x, static_cast<int>(screen.width - 420) / 2) << "centred";
    EXPECT_EQ(geo->y, static_cast<int>(screen.height - 560) / 2) << "centred";
    EXPECT_EQ(probe_.min_size(*win), std::make_pair(400, 520));

    bool rendered = false;
    // The window exists before the page is painted, so its pixels are polled for the ring's colour
    // for about 20 s.
    for (int i = 0; i < 400 && !rendered; ++i) {
        rendered = has_lime_pixel(probe_.grab(*geo));
        if (!rendered) std::this_thread::sleep_for(50ms);
    }
    // Not an ASSERT, so the picture below is still taken when the page is missing.
    EXPECT_TRUE(rendered) << "the page was not painted";

    // Kept for people to look at.
    fs::create_directories(TAVRIN_ARTIFACT_DIR);
    std::string shot = std::string(TAVRIN_ARTIFACT_DIR) + "/main-window.png";
    // import belongs to ImageMagick and has to be installed, or the status is not 0. The crop is
    // the window's size and place, "420x560+750+260" when centred on a 1920 by 1080 screen.
    std::string cmd = "import -window root -crop " + std::to_string(geo->width) + "x" + std::to_string(geo->height) +
                      "+" + std::to_string(geo->x) + "+" + std::to_string(geo->y) + " " + shot + " 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);

    // Started in another folder and with a link, so that the hand-over can be recognised in the
    // log by both.
    auto second = start({"tavrin://lesson/1", "zażółć"}, (root_ / "cwd2").string(), "second");
    auto second_exit = second->wait_for(20s);
    ASSERT_TRUE(second_exit) << "the second start did not end";
    EXPECT_TRUE(second_exit->exited);
    EXPECT_EQ(second_exit->code, 0);

    std::string log;
    // The first instance logs the hand-over in its own time, perhaps after the second has ended,
    // so the log is polled for about 5 s.
    for (int i = 0; i < 100; ++i) {
        log = log_text();
        if (log.find("single-instance: druga instancja odrzucona") != std::string::npos) break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(count_of(log, "tavrin-desktop starting v0.2.0"), 2u) << log;
    auto line_at = log.find("single-instance: druga instancja odrzucona");
    ASSERT_NE(line_at, std::string::npos) << log;
    // Cut to the single line, so that the link and the folder must stand in the hand-over message
    // itself, not just somewhere in the log. If the line has no end yet, the length is huge and
    // substr stops at the end of the text.
    auto line = log.substr(line_at, log.find('\n', line_at) - line_at);
    EXPECT_NE(line.find("tavrin://lesson/1"), std::string::npos) << line;
    EXPECT_NE(line.find((root_ / "cwd2").string()), std::string::npos) << line;
    EXPECT_FALSE(first->wait_for(0ms)) << "the first instance must keep running";

    probe_.request_close(*win);
    auto first_exit = first->wait_for(20s);
    ASSERT_TRUE(first_exit) << "closing the last window must end the program";
    EXPECT_TRUE(first_exit->exited);
    EXPECT_EQ(first_exit->code, 0);
}

// Nothing the program or its web views leave in the user's folders is open
// to other users: folders 0700, files 0600.
TEST_F(AppE2E, FoldersAndFilesAreTheUsersOnly) {
    auto app = start({}, root_.string(), "first");
    std::optional<Window> win;
    bool rendered = false;
    for (int i = 0; i < 600 && !rendered; ++i) {
        ASSERT_FALSE(app->wait_for(0ms)) << read_file((root_ / "first.err").string());
        if (!win) win = probe_.find_window(kTitle);
        if (win) {
            if (auto geo = probe_.geometry(*win)) rendered = has_lime_pixel(probe_.grab(*geo));
        }
        if (!rendered) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(rendered) << "the page was not painted";
    // Whatever the page sets up at its start is there once its script has run.
    EXPECT_TRUE(tavrin::test::eventually(
        [&] { return log_text().find(R"(page listens label="main")") != std::string::npos; }))
        << "the main page never ran its script\n" << log_text();

    std::vector<std::string> open_to_others;
    std::size_t seen = 0;
    for (auto top : {"home", "state", "config"}) {
        for (const auto& entry : fs::recursive_directory_iterator(root_ / top)) {
            if (entry.is_symlink()) continue;
            ++seen;
            const auto perms = entry.status().permissions();
            const auto others = fs::perms::group_all | fs::perms::others_all;
            if ((perms & others) != fs::perms::none) open_to_others.push_back(entry.path().string());
        }
    }
    EXPECT_GT(seen, 0u) << "the program wrote nothing (no log?)";
    EXPECT_TRUE(open_to_others.empty()) << "open to others: " << ::testing::PrintToString(open_to_others);

    probe_.request_close(*win);
    EXPECT_TRUE(app->wait_for(20s));
}

// Standard output piped into a reader that went away: the lines written there
// are lost, the program and its log file go on.
TEST_F(AppE2E, ClosedStandardOutputLosesOnlyThoseLines) {
    const fs::path fifo = root_ / "stdout.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::vector<std::string> argv{TAVRIN_DESKTOP_EXE};
    ChildProcess first(argv, tavrin::test::ChildOptions{.env = env_,
                                                        .cwd = root_.string(),
                                                        .stdout_path = fifo.string(),
                                                        .stderr_path = (root_ / "first.err").string()});
    ASSERT_TRUE(main_window(first, root_ / "first.err")) << "no main window";
    ::close(reader);  // the reader goes away

    // A second start makes the first one log the hand-over.
    auto second = start({"--again"}, root_.string(), "second");
    auto second_exit = second->wait_for(30s);
    ASSERT_TRUE(second_exit && second_exit->exited);
    for (int i = 0; i < 100 && log_text().find("druga instancja odrzucona") == std::string::npos; ++i) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(log_text().find("druga instancja odrzucona"), std::string::npos) << "the log file stopped";
    const std::string closed = "standardowe wyjście zamknięte";
    auto err = [&] { return read_file((root_ / "first.err").string()); };
    EXPECT_TRUE(tavrin::test::eventually([&] { return err().find(closed) != std::string::npos; })) << err();
    // Past the failed write the program still serves: a third start is handed over too.
    auto third = start({"--once-more"}, root_.string(), "third");
    auto third_exit = third->wait_for(30s);
    ASSERT_TRUE(third_exit && third_exit->exited);
    EXPECT_TRUE(tavrin::test::eventually([&] { return count_of(log_text(), "druga instancja odrzucona") == 2; }))
        << log_text();
    EXPECT_FALSE(first.wait_for(0ms)) << "the program ended when its standard output went away";
    // Said once, however many lines came after.
    EXPECT_EQ(count_of(err(), closed), 1u) << err();
    EXPECT_EQ(count_of(err(), "nie udało się zapisać linii na standardowe wyjście"), 0u) << err();
}

TEST_F(AppE2E, StartedWithStandardOutputClosedLogsEachLineOnceWithoutColours) {
    // Colours on, as on a terminal: a console line that reached the log file
    // would show by its escape codes.
    env_.erase("NO_COLOR");
    ChildProcess app({"/bin/sh", "-c", "exec \"$0\" >&-", TAVRIN_DESKTOP_EXE},
                     tavrin::test::ChildOptions{.env = env_,
                                                .unset_env = {"NO_COLOR"},
                                                .cwd = root_.string(),
                                                .stderr_path = (root_ / "app.err").string()});
    ASSERT_TRUE(main_window(app, root_ / "app.err")) << "no main window";
    // A second start makes it log after start-up too.
    auto second = start({"--again"}, root_.string(), "second");
    auto second_exit = second->wait_for(30s);
    ASSERT_TRUE(second_exit && second_exit->exited);
    ASSERT_TRUE(tavrin::test::eventually([&] { return count_of(log_text(), "druga instancja odrzucona") == 1; }))
        << log_text();

    const std::string log = log_text();
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
    EXPECT_EQ(count_of(log, "tavrin-desktop starting"), 2u) << "one for each start\n" << log;
    std::istringstream lines(log);
    std::set<std::string> seen;
    for (std::string line; std::getline(lines, line);) EXPECT_TRUE(seen.insert(line).second) << "twice: " << line;
    EXPECT_FALSE(app.wait_for(0ms)) << "the program ended without its standard output";
}

TEST_F(AppE2E, StartWhileTheRunningInstanceDoesNotAnswerEndsWithAMessage) {
    // An instance that holds the lock but never listens (hung, or stopped).
    const fs::path lock = root_ / "run" / "app.tavrin.desktop.lock";
    const int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    // LOCK_NB makes this fail at once, rather than hang the test, if something else holds the
    // lock. The lock belongs to this open file and lasts until the close below; O_CLOEXEC keeps it
    // from being carried into the started program.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    auto stuck = start({}, root_.string(), "stuck");
    auto exit = stuck->wait_for(30s);
    ::close(held);
    ASSERT_TRUE(exit) << "the start did not end";
    // The start has to give up by itself: a normal exit with code 1 and a message, not a signal.
    EXPECT_TRUE(exit->exited) << "killed by signal " << exit->signal;
    EXPECT_EQ(exit->code, 1);
    const std::string err = read_file((root_ / "stuck.err").string());
    EXPECT_NE(err.find("does not answer"), std::string::npos) << err;
    EXPECT_EQ(err.find("PANIKA"), std::string::npos) << err;
}

}  // namespace
