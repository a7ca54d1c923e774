/*
 * Tests the recording opener in this process and the product's opener against real receivers. For
 * addresses, a helper process usually runs the opener with its own XDG folders, and a StubBrowser
 * or a HeldApplication at the other end shows what arrived. For spawned programs, a shell script
 * writes down what it was given. Files live in a TempDir per test, and waits carry a time limit so
 * that a hang becomes a failure.
 */
#include "platform/opener.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "held_application.h"
#include "platform/fake/recording_opener.h"
#include "platform/linux/web_engine_env.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/stub_browser.h"
#include "support/scoped_env.h"

namespace tavrin::platform {
namespace {

namespace fs = std::filesystem;
using fake::OpenerCall;
using fake::RecordingOpener;
using test::ChildOptions;
using test::ChildProcess;
using test::StubBrowser;

// The switch that once put a recorder in the product's place.
constexpr const char* kOldOpenerLogVar = "TAVRIN_TEST_OPENER_LOG";

class TempDir {
public:
    // mkdtemp replaces the XXXXXX inside the string itself, so pattern holds the real name
    // afterwards and must be a writable buffer.
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "opener-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    // The error_code form does not throw for a failed removal, which matters in a destructor.
    // Leftovers are accepted.
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Sets or clears an environment variable for one scope.
using tavrin::test::ScopedEnv;

// A missing file gives an empty list, so callers check the size before they index.
std::vector<std::string> read_lines(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Turns a recorded call back into a real one. Any op other than the two named ones goes to spawn,
// so a misspelt op in a table would start a program.
Status perform(Opener& opener, const OpenerCall& call) {
    if (call.op == "open_url") return opener.open_url(call.target);
    if (call.op == "open_folder") return opener.open_folder(call.target);
    return opener.spawn(call.target, call.args);
}

// The same four calls are checked twice: as text lines in the file and as values in calls(), both
// in the order they were made.
TEST(RecordingOpenerTest, AppendsOneJsonLinePerCall) {
    struct Case {
        const char* name;
        OpenerCall call;
        const char* line;
    };
    // Quotes are escaped and non-ASCII letters stay as they are. Only spawn lines carry args, and
    // they do so even when the list is empty.
    const Case cases[] = {
        {"url with query and quote", {"open_url", "https://example.com/a?b=c&d=\"e\"", {}},
         R"({"op":"open_url","target":"https://example.com/a?b=c&d=\"e\""})"},
        {"non-ASCII folder", {"open_folder", "/home/zażółć/logi", {}},
         R"({"op":"open_folder","target":"/home/zażółć/logi"})"},
        {"spawn with arguments", {"spawn", "xdg-open", {"a b", ""}},
         R"({"op":"spawn","target":"xdg-open","args":["a b",""]})"},
        {"spawn without arguments", {"spawn", "true", {}}, R"({"op":"spawn","target":"true","args":[]})"},
    };
    TempDir dir;
    const fs::path log = dir.path() / "opener.jsonl";
    RecordingOpener opener(log.string());
    std::vector<OpenerCall> want;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(perform(opener, c.call).ok());
        want.push_back(c.call);
    }
    const auto lines = read_lines(log);
    ASSERT_EQ(lines.size(), std::size(cases));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(lines[i], cases[i].line);
    }
    EXPECT_EQ(opener.calls(), want);
}

// The failure stays set until fail_with(std::nullopt) clears it. The failed call comes first in
// calls(), so a test can see what was attempted.
TEST(RecordingOpenerTest, InjectedFailureIsReturnedAndTheCallStillRecorded) {
    RecordingOpener opener;
    opener.fail_with("no handler");
    auto failed = opener.open_url("https://a.example");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text(), "no handler");
    opener.fail_with(std::nullopt);
    EXPECT_TRUE(opener.open_folder("/x").ok());
    EXPECT_EQ(opener.calls(),
              (std::vector<OpenerCall>{{"open_url", "https://a.example", {}}, {"open_folder", "/x", {}}}));
}

// The folder "missing" is never created, so the log cannot be opened. The error has to name the
// file for a reader to find the cause.
TEST(RecordingOpenerTest, UnwritableLogFails) {
    TempDir dir;
    RecordingOpener opener((dir.path() / "missing" / "opener.jsonl").string());
    auto result = opener.open_url("https://a.example");
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().text().find("opener.jsonl"), std::string::npos) << result.error().text();
}

struct HelperRun {
    int code;
    std::string output;
};

// The product's opener in a fresh process, so GIO reads the XDG folders of
// `env` (it keeps the ones it saw first for the life of a process).
HelperRun open_in_helper(const std::string& url, std::map<std::string, std::string> env) {
    ChildProcess helper({OPEN_URL_HELPER_PATH, url}, ChildOptions{.env = std::move(env)});
    // Output is read to its end before the exit code is asked for; a child with a full pipe would
    // otherwise block and never exit.
    std::string output = helper.read_to_end(std::chrono::seconds(30));
    return {helper.exit_code(std::chrono::seconds(30)), output + helper.error()};
}

// Each address has to arrive character for character. The table holds what a launcher might alter:
// percent escapes, shell characters such as $HOME and backquotes, non-ASCII letters and an
// upper-case scheme.
TEST(StubBrowserOpenerTest, UrlsReachTheDefaultBrowserUnchanged) {
    struct Case {
        const char* name;
        const char* url;
    };
    const Case cases[] = {
        {"plain https", "https://example.com/"},
        {"http with port and path", "http://127.0.0.1:8080/realms/school/protocol/openid-connect/auth"},
        {"encoded query, as a sign-in sends it",
         "https://id.example/auth?response_type=code&redirect_uri=http%3A%2F%2F127.0.0.1%3A4000%2Fcb&state=a%20b"},
        {"shell characters", "https://example.com/a?b='c'&d=$HOME;e=`id`*#frag"},
        {"non-ASCII path", "https://example.com/zażółć"},
        {"upper-case scheme", "HTTPS://EXAMPLE.COM/Up"},
    };
    TempDir dir;
    StubBrowser browser(dir.path(), dir.path() / "home");
    ASSERT_EQ(browser.error(), "");
    std::vector<std::string> want;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = open_in_helper(c.url, browser.env());
        ASSERT_EQ(run.code, 0) << run.output;
        // want grows with each case and the browser's whole list is compared. The third round
        // waits for three addresses, so a lost, doubled or changed earlier one shows up too.
        want.push_back(c.url);
        // One at a time, so the order of the lines is the order of the calls.
        EXPECT_EQ(browser.wait_for_urls(want.size()), want);
    }
}

// The helper exits with 1 when open_url returned an error, and prints its text. The absence of a
// launch cannot be waited for, so an accepted address is sent last as a marker.
TEST(StubBrowserOpenerTest, RefusedUrlNeverReachesTheBrowser) {
    struct Case {
        const char* name;
        const char* url;
    };
    const Case cases[] = {
        {"scheme without a handler", "tavrin-test-no-handler:https://example.com/"},
        {"no scheme", "example.com/login"},
        {"empty", ""},
    };
    TempDir dir;
    StubBrowser browser(dir.path(), dir.path() / "home");
    ASSERT_EQ(browser.error(), "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = open_in_helper(c.url, browser.env());
        EXPECT_EQ(run.code, 1) << run.output;
        EXPECT_NE(run.output, "");
    }
    // A refusal launches nothing, so once an accepted address arrived, it is the only one.
    ASSERT_EQ(open_in_helper("https://example.com/accepted", browser.env()).code, 0);
    EXPECT_EQ(browser.wait_for_urls(1), (std::vector<std::string>{"https://example.com/accepted"}));
}

// The default handler of a scheme is a D-Bus-activated application that holds
// the launch until the test answers: open_url must not wait for it.
class HeldHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus";
        // The process id keeps two runs on the same session bus from competing for one name.
        app_id_ = "org.tavrin.TestHeld.p" + std::to_string(::getpid());
        app_ = std::make_unique<testing::HeldApplication>(app_id_);
        ASSERT_EQ(app_->error(), "");
        const fs::path data = dir_.path() / "data";
        const fs::path config = dir_.path() / "config";
        fs::create_directories(data / "applications");
        fs::create_directories(config);
        // GIO takes the bus name from the file name, so it must be the application id plus
        // ".desktop". The temporary stream closes at the end of the statement, and the file is
        // complete before a helper starts.
        std::ofstream(data / "applications" / (app_id_ + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=Held handler\nExec=true %u\nDBusActivatable=true\n"
               "MimeType=x-scheme-handler/tavrin-test-held;\nNoDisplay=true\n";
        // Makes the application the default for the test's own scheme, so the desktop's real
        // defaults play no part.
        std::ofstream(config / "mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/tavrin-test-held=" << app_id_ << ".desktop\n";
        // Points the helper at the files written above. This process keeps its own environment.
        env_ = {{"XDG_DATA_HOME", data.string()},
                {"XDG_CONFIG_HOME", config.string()},
                {"XDG_STATE_HOME", (dir_.path() / "state").string()}};
    }

    // Lines of the helper's output up to one that holds `text` (inclusive); empty when it did not come.
    static std::string read_until(ChildProcess& helper, std::string_view text, std::chrono::milliseconds patience) {
        // patience counts for each line and not for the whole search. If the output ends or stalls
        // first, the lines read so far are discarded, so an empty result means not found.
        std::string seen;
        while (auto line = helper.read_line(patience)) {
            seen += *line + "\n";
            if (line->find(text) != std::string::npos) return seen;
        }
        return {};
    }

    TempDir dir_;
    std::string app_id_;
    std::unique_ptr<testing::HeldApplication> app_;
    std::map<std::string, std::string> env_;
};

// The order of the steps is the proof: the call has arrived and is unanswered, yet "handed over"
// is printed. Only after answer() may "launch answered" follow.
TEST_F(HeldHandlerTest, OpenUrlReturnsWhileTheHandlerHoldsTheLaunch) {
    const std::string url = "tavrin-test-held:lesson/1?x=y";
    ChildProcess helper({OPEN_URL_HELPER_PATH, url}, ChildOptions{.env = env_});
    ASSERT_TRUE(test::eventually([&] { return !app_->opened().empty(); })) << helper.read_to_end(std::chrono::seconds(1));
    // The handler holds the launch, and open_url has returned all the same.
    EXPECT_NE(read_until(helper, "handed over", std::chrono::seconds(10)), "");
    // The helper loops while a launch is in flight, so it must still be running before the answer
    // is given.
    EXPECT_TRUE(helper.alive());
    app_->answer();
    EXPECT_NE(read_until(helper, "launch answered", std::chrono::seconds(30)), "");
    EXPECT_EQ(helper.exit_code(std::chrono::seconds(30)), 0);
    // One entry, so the address was delivered once and unchanged.
    EXPECT_EQ(app_->opened(), std::vector<std::string>{url});
}

// open_url has already reported success when the handler fails, so the helper still exits with 0.
// The log, which the helper writes to its standard output, is the one place where the failure
// shows.
TEST_F(HeldHandlerTest, HandlerFailingAfterTheHandOverIsLogged) {
    ChildProcess helper({OPEN_URL_HELPER_PATH, "tavrin-test-held:lesson/2"}, ChildOptions{.env = env_});
    ASSERT_NE(read_until(helper, "handed over", std::chrono::seconds(30)), "");
    ASSERT_TRUE(test::eventually([&] { return !app_->opened().empty(); }));
    app_->answer("the handler broke");
    const std::string rest = read_until(helper, "launch answered", std::chrono::seconds(30));
    EXPECT_EQ(helper.exit_code(std::chrono::seconds(30)), 0);
    std::string warning;
    std::istringstream lines(rest);
    // Level and reason are looked for in the same line, so a WARN from some other message does not
    // satisfy the test. With no match warning stays empty, and both checks fail and print the
    // output.
    for (std::string line; std::getline(lines, line);) {
        if (line.find("opening an address failed") != std::string::npos) warning = line;
    }
    EXPECT_NE(warning.find("WARN"), std::string::npos) << rest;
    EXPECT_NE(warning.find("the handler broke"), std::string::npos) << rest;
}

TEST(HungBusOpenerTest, OpenUrlDoesNotWaitForTheSessionBus) {
    // A bus that takes the connection and never says a word: GIO's
    // synchronous launch would wait for it on the caller's thread.
    TempDir dir;
    const fs::path socket_path = dir.path() / "bus";
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a short fixed array. snprintf keeps the text terminated but would cut a longer
    // path, so the temporary folder's path has to be short.
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socket_path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // There is no accept anywhere. The kernel completes connections from the backlog, so a client
    // gets through and then waits for a greeting that does not come.
    ASSERT_EQ(::listen(listener, 8), 0);

    StubBrowser browser(dir.path(), dir.path() / "home");
    ASSERT_EQ(browser.error(), "");
    auto env = browser.env();
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + socket_path.string();
    env["XDG_STATE_HOME"] = (dir.path() / "state").string();
    ChildProcess helper({OPEN_URL_HELPER_PATH, "https://example.com/hung-bus"}, ChildOptions{.env = env});
    std::string seen;
    // Stops at the wanted line, at the end of output or after ten seconds without a line. The
    // helper's exit is not awaited, as its launch may depend on the silent bus.
    while (auto line = helper.read_line(std::chrono::seconds(10))) {
        seen += *line + "\n";
        if (*line == "handed over") break;
    }
    EXPECT_NE(seen.find("handed over\n"), std::string::npos) << seen;
    ::close(listener);
}

// Checked from two sides: the factory does not return a recorder while the variable is set, and a
// helper with the variable in its environment delivers the address to the browser and writes no
// log.
TEST(OpenerCreateTest, OldTestVariableChangesNothing) {
    TempDir dir;
    const fs::path log = dir.path() / "opener.jsonl";
    {
        ScopedEnv env(kOldOpenerLogVar, log.string());
        EXPECT_EQ(dynamic_cast<RecordingOpener*>(Opener::create().value().get()), nullptr);
    }
    StubBrowser browser(dir.path(), dir.path() / "home");
    ASSERT_EQ(browser.error(), "");
    auto env = browser.env();
    env[kOldOpenerLogVar] = log.string();
    auto run = open_in_helper("https://example.com/real", env);
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_EQ(browser.wait_for_urls(1), (std::vector<std::string>{"https://example.com/real"}));
    EXPECT_FALSE(fs::exists(log));
}

TEST(LinuxOpenerTest, SpawnRunsDetachedWithNullStdioAndLeavesNoChild) {
    TempDir dir;
    const fs::path out = dir.path() / "out";
    auto opener = Opener::create().value();
    const std::string script =
        R"(s=; for n in 0 1 2; do if [ /proc/self/fd/$n -ef /dev/null ]; then s="${s}null "; )"
        R"(else s="${s}other "; fi; done; printf '%s\n%s\n' "$s" "$2" > "$1.tmp"; mv "$1.tmp" "$1")";
    // After -c and the script, "sh" becomes $0, the path $1 and "a b ż" $2. The script compares
    // descriptors 0, 1 and 2 with /dev/null and adds "null " or "other " for each. It writes to a
    // .tmp file and renames it, so once the file exists it is complete.
    auto result = opener->spawn("sh", {"-c", script, "sh", out.string(), "a b ż"});
    ASSERT_TRUE(result.ok()) << result.error().text();

    // Hang guard only: the child writes the file once it has run.
    for (int i = 0; i < 3000 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The wait above lasts at most 3000 × 10 ms, or 30 seconds; after that the missing file reads
    // as empty and fails here. The space and the ż show that the argument was neither split nor
    // re-encoded.
    EXPECT_EQ(read_file(out), "null null null \na b ż\n");
    // The program is not our child, so there is nothing to reap.
    int status = 0;
    // -1 as the process asks about any child, so ECHILD means there is none, running or unreaped.
    // A child left behind by an earlier test in this process would break this check as well.
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// The web views' engine settings travel in our environment; a program we
// start (a browser built on WebKit) must not run with them.
TEST(LinuxOpenerTest, ProgramsWeStartDoNotGetTheWebEngineSettings) {
    // Starts from a cleared variable, so the "false" checked below can only come from
    // set_web_engine_environment. The scope also keeps the setting from reaching later tests.
    ScopedEnv unset("JSC_useJIT", std::nullopt);
    set_web_engine_environment();
    ASSERT_STREQ(g_getenv("JSC_useJIT"), "false");

    TempDir dir;
    const fs::path out = dir.path() / "env";
    auto opener = Opener::create().value();
    auto result = opener->spawn("sh", {"-c", R"(env > "$1.tmp"; mv "$1.tmp" "$1")", "sh", out.string()});
    ASSERT_TRUE(result.ok()) << result.error().text();
    ASSERT_TRUE(test::eventually([&] { return fs::exists(out); }));
    // PATH is checked first: it shows that a real environment was captured, without which the
    // missing JSC_useJIT would prove nothing.
    const std::string env = read_file(out);
    EXPECT_NE(env.find("PATH="), std::string::npos);
    EXPECT_EQ(env.find("JSC_useJIT"), std::string::npos);

    // Addresses are launched through GIO and not through spawn, so the context for such launches
    // is checked separately. The environment returned is a copy that the caller frees.
    GAppLaunchContext* context = new_child_launch_context();
    gchar** launch_env = g_app_launch_context_get_environment(context);
    EXPECT_EQ(g_environ_getenv(launch_env, "JSC_useJIT"), nullptr);
    EXPECT_NE(g_environ_getenv(launch_env, "PATH"), nullptr);
    g_strfreev(launch_env);
    g_object_unref(context);
}

// Each call must fail at once and with a text. As all of them are refused, the product's opener
// can run in this process without starting anything on the desktop.
TEST(LinuxOpenerTest, FailuresCarryTheSystemText) {
    TempDir dir;
    struct Case {
        const char* name;
        OpenerCall call;
    };
    const Case cases[] = {
        {"program not found", {"spawn", (dir.path() / "no-such-program").string(), {"x"}}},
        {"empty program", {"spawn", "", {}}},
        {"folder does not exist", {"open_folder", (dir.path() / "no-such-folder").string(), {}}},
        {"scheme without a handler", {"open_url", "tavrin-test-no-handler:x", {}}},
    };
    auto opener = Opener::create().value();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = perform(*opener, c.call);
        ASSERT_FALSE(result.ok());
        EXPECT_FALSE(result.error().text().empty());
    }
}

}  // namespace
}  // namespace tavrin::platform
