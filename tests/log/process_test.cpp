// The pipeline as the program runs it: the helper process sets it up from
// its environment, writes lines or fails, and the test reads what it left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "support/temp_tree.h"

namespace tavrin::log {
namespace {

using tavrin::test::read_file;
using tavrin::test::TempTree;

// status is the raw value from waitpid, to be read with WIFEXITED, WTERMSIG and the like.
struct Outcome {
    int status = 0;
    std::string out;
    std::string err;
};

// Counts overlapping matches too, since the search moves on by one character: "aa" is found twice
// in "aaa".
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
    return n;
}

class HelperProcessTest : public ::testing::Test {
protected:
    // Passed to the helper as XDG_STATE_HOME. The folders below it are left for the helper to
    // create, so their existence and permissions can be tested.
    std::filesystem::path state() const { return dir_.root() / "state"; }
    std::filesystem::path log_folder() const { return state() / "tavrin-desktop" / "logs"; }
    std::filesystem::path main_log() const { return log_folder() / "main.log"; }

    // Environment with HOME and XDG_STATE_HOME in the scratch folder; a
    // value of nullopt removes the variable.
    Outcome run(const std::string& mode, const std::map<std::string, std::optional<std::string>>& changes = {}) {
        // The environment is built from nothing but these entries, so a TAVRIN_LOG or NO_COLOR set
        // for the test runner cannot change a result.
        std::map<std::string, std::optional<std::string>> vars = {
            {"PATH", std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")},
            {"HOME", (dir_.root() / "home").string()},
            {"XDG_STATE_HOME", state().string()},
            {"LANG", std::string("C.UTF-8")},
        };
        for (const auto& [k, v] : changes) vars[k] = v;
        std::vector<std::string> env_strings;
        for (const auto& [k, v] : vars) {
            if (v) env_strings.push_back(k + "=" + *v);
        }
        std::vector<char*> envp;
        // The pointers refer to the strings inside env_strings, so that vector must be complete
        // first: growing it later could move the strings and leave the pointers dangling.
        for (auto& s : env_strings) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string helper = LOG_CRASH_HELPER;
        std::string mode_arg = mode;
        // execve takes pointers to non-const characters, hence the local copies of both strings.
        char* argv[] = {helper.data(), mode_arg.data(), nullptr};
        const std::string out_path = (dir_.root() / "stdout").string();
        const std::string err_path = (dir_.root() / "stderr").string();

        pid_t pid = ::fork();
        // Everything that allocates is done before the fork. In the child only the forking thread
        // exists, so a lock held by another thread at that moment would never be released.
        if (pid == 0) {
            // Several modes abort on purpose; a limit of zero keeps them from leaving core files.
            struct rlimit no_core {0, 0};
            ::setrlimit(RLIMIT_CORE, &no_core);
            int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // _exit skips the exit handlers and buffered output copied from the test runner. Code
            // 126 means the output files could not be opened and 127 that execve failed; both fail
            // the status checks in the tests.
            if (out < 0 || err < 0) ::_exit(126);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(err, STDERR_FILENO);
            ::execve(argv[0], argv, envp.data());
            ::_exit(127);
        }
        Outcome o;
        EXPECT_GT(pid, 0);
        // Waiting first means the output is complete when it is read. The guard matters because
        // waitpid with -1 would wait for any child.
        if (pid > 0) ::waitpid(pid, &o.status, 0);
        o.out = read_file(out_path);
        o.err = read_file(err_path);
        return o;
    }

    TempTree dir_;
};

TEST_F(HelperProcessTest, LinesFollowTheEnvironment) {
    const std::string notice = "tavrin-desktop logs → " + main_log().string() + "\n";
    // A directive for a named target beats the general level: "error,glib::Gtk=debug" shows "gtk
    // debug" but drops "other warn". One invalid directive discards the whole value:
    // "warn,tavrin_desktop_lib=loud" still prints "own debug", which "warn" alone would hold back.
    struct Case {
        const char* name;
        std::map<std::string, std::optional<std::string>> env;
        // Also stands for the log file itself: the notice appears exactly when main.log is
        // expected to exist.
        bool notice;
        // Cases with colour list message text only, because escape codes could split a part that
        // also held the level.
        std::vector<std::string> present;  // in the file (when there is one) and on the console
        std::vector<std::string> absent;
        bool console_colour;
    } cases[] = {
        {"default filter, NO_COLOR=1",
         {{"NO_COLOR", "1"}},
         true,
         {" DEBUG own debug\n", "  INFO own info n=1 s=\"a\\\"b\"\n", "  WARN other warn\n", "  WARN gtk warning 7\n",
          " ERROR structured critical\n"},
         {"other debug", "gtk debug"},
         false},
        {"warn only, colours on",
         {{"TAVRIN_LOG", "warn"}},
         true,
         {"other warn", "gtk warning 7", "structured critical"},
         {"own debug", "own info"},
         true},
        {"GLib domain as target",
         {{"TAVRIN_LOG", "error,glib::Gtk=debug"}, {"NO_COLOR", "1"}},
         true,
         {"  WARN gtk warning 7\n", " DEBUG gtk debug\n", " ERROR structured critical\n"},
         {"own debug", "other warn"},
         false},
        {"one invalid directive: default, silently",
         {{"TAVRIN_LOG", "warn,tavrin_desktop_lib=loud"}},
         true,
         {"own debug", "own info"},
         {"other debug", "loud"},
         true},
        {"empty NO_COLOR keeps colours", {{"NO_COLOR", ""}}, true, {"own debug"}, {}, true},
        {"no log folder: console only, no notice",
         {{"HOME", std::nullopt}, {"XDG_STATE_HOME", std::nullopt}, {"NO_COLOR", "1"}},
         false,
         {" DEBUG own debug\n"},
         {},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is appended to, so lines left by the previous case could satisfy or break the
        // checks of this one.
        std::filesystem::remove_all(state());
        Outcome o = run("lines", c.env);
        ASSERT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0) << o.status << "\n" << o.err;
        EXPECT_EQ(o.err, c.notice ? notice : "");
        // The helper's stdout is a regular file here, so colour must follow NO_COLOR and not
        // whether the output is a terminal.
        EXPECT_EQ(o.out.find('\x1b') != std::string::npos, c.console_colour);
        const std::string file = read_file(main_log());
        EXPECT_EQ(std::filesystem::exists(main_log()), c.notice);
        EXPECT_EQ(file.find('\x1b'), std::string::npos);
        // Without colour the console and the file must agree byte for byte.
        if (!c.console_colour && c.notice) {
            EXPECT_EQ(o.out, file);
        }
        for (const auto& p : c.present) {
            EXPECT_NE(o.out.find(p), std::string::npos) << p;
            if (c.notice) {
                EXPECT_NE(file.find(p), std::string::npos) << p;
            }
        }
        for (const auto& a : c.absent) {
            EXPECT_EQ(o.out.find(a), std::string::npos) << a;
            EXPECT_EQ(file.find(a), std::string::npos) << a;
        }
    }
}

TEST_F(HelperProcessTest, EmptyFilterWritesNoLineButStillAnnouncesTheFile) {
    // An empty value is not the same as an unset one: it rejects each line, while the file is
    // still created and announced.
    Outcome o = run("lines", {{"TAVRIN_LOG", ""}});
    ASSERT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "tavrin-desktop logs → " + main_log().string() + "\n");
    ASSERT_TRUE(std::filesystem::exists(main_log()));
    EXPECT_EQ(std::filesystem::file_size(main_log()), 0u);

    struct stat st {};
    ASSERT_EQ(::stat(log_folder().c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions: the folder and the log are open
    // to their owner only.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(main_log().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(HelperProcessTest, FatalErrorsAreReportedOnceAndAbort) {
    // Stops at "miejsce=" because the place differs: a source file for a panic, "nieznane" for
    // exceptions and signals.
    const std::string head = "PANIKA proces zostanie ubity | watek=tavrin-input | miejsce=";
    struct Case {
        const char* mode;
        std::vector<std::string> expected;  // in order, after the head
        bool log_folder_known = true;
        // True for the panic and exception modes, false for the three that die by a signal.
        bool previous_handler_runs = false;  // after the report, on stderr only
    } cases[] = {
        {"panic",
         {"log_crash_helper.cpp:", " | panicked at ", "log_crash_helper.cpp:", ":\nstan wejścia utracony\n"},
         true,
         true},
        {"exception", {"nieznane | panicked at nieznane:\nwyjątek bez obsługi\n"}, true, true},
        {"segv", {"nieznane | panicked at nieznane:\nkrytyczny sygnał SIGSEGV (adres 0x0)\n"}},
        {"overflow", {"nieznane | panicked at nieznane:\nkrytyczny sygnał SIGSEGV"}},
        {"abort", {"nieznane | panicked at nieznane:\nkrytyczny sygnał SIGABRT\n"}},
        {"panic", {"log_crash_helper.cpp:", "stan wejścia utracony\n"}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.log_folder_known ? "" : " without log folder"));
        std::filesystem::remove_all(state());
        std::map<std::string, std::optional<std::string>> env = {{"NO_COLOR", "1"}};
        if (!c.log_folder_known) env = {{"HOME", std::nullopt}, {"XDG_STATE_HOME", std::nullopt}};
        Outcome o = run(c.mode, env);
        ASSERT_TRUE(WIFSIGNALED(o.status)) << o.status << "\n" << o.err;
        // Even the SIGSEGV cases end with SIGABRT, so the wait status does not tell the cause;
        // only the report text does.
        EXPECT_EQ(WTERMSIG(o.status), SIGABRT);

        std::vector<std::pair<const char*, std::string>> outputs = {{"stderr", o.err}};
        if (c.log_folder_known) {
            outputs.emplace_back("main.log", read_file(main_log()));
        } else {
            // With no usable folder the helper must not create one of its own here.
            EXPECT_FALSE(std::filesystem::exists(state()));
        }
        for (const auto& [name, text] : outputs) {
            SCOPED_TRACE(name);
            // A panic ends in SIGABRT, which is itself a reported signal, so a second report could
            // follow the first if the two paths did not know of each other.
            EXPECT_EQ(count(text, "PANIKA"), 1u) << text;
            std::size_t pos = text.find(head);
            ASSERT_NE(pos, std::string::npos) << text;
            // Converting one side to std::string compares the text and not the pointers. The check
            // inside also fails when the earlier line is missing, since npos is larger than any
            // position.
            if (name == std::string("main.log")) {
                // Appended after the lines already there.
                EXPECT_LT(text.find("  INFO przed awarią\n"), pos);
            }
            // pos moves past each part found, so the parts must appear in this order, and a
            // repeated "log_crash_helper.cpp:" must match a second occurrence.
            pos += head.size();
            for (const auto& part : c.expected) {
                std::size_t next = text.find(part, pos);
                ASSERT_NE(next, std::string::npos) << part << "\n" << text;
                pos = next + part.size();
            }
            // A backtrace follows the head, one frame per line.
            const std::size_t head_end = text.find('\n', pos - 1);
            // The substring starts at the line break that ends the head, so a count of three means
            // that break and at least two more lines.
            EXPECT_GE(count(text.substr(head_end), "\n"), 3u) << text;
        }
        const std::size_t mark = o.err.find("poprzednia obsługa\n");
        if (c.previous_handler_runs) {
            // A missing mark is npos and would pass this comparison, so the next check is needed
            // as well.
            EXPECT_GT(mark, o.err.find(head)) << o.err;
            EXPECT_NE(mark, std::string::npos) << o.err;
        } else {
            EXPECT_EQ(mark, std::string::npos) << o.err;
        }
    }
}

TEST_F(HelperProcessTest, SecondInitIsFatal) {
    // The first init has already set up both outputs, so the refusal of the second must reach
    // stderr and main.log alike.
    Outcome o = run("init-twice");
    ASSERT_TRUE(WIFSIGNALED(o.status)) << o.status;
    EXPECT_EQ(WTERMSIG(o.status), SIGABRT);
    EXPECT_NE(o.err.find("PANIKA proces zostanie ubity | watek=main | miejsce="), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("already installed"), std::string::npos) << o.err;
    EXPECT_NE(read_file(main_log()).find("already installed"), std::string::npos);
}

}  // namespace
}  // namespace tavrin::log
