/*
 * Checks the texts a fatal error report is built from: the description with its place and message,
 * the head that adds the thread and a short place, and the thread names. Strings are compared
 * whole, so separators and line ends count as part of the format.
 */
#include "lib/log/panic.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

namespace tavrin {
namespace {

// The location is that of the call inside this body, not of whoever calls here().
std::source_location here() { return std::source_location::current(); }

TEST(PanicReportTest, DescriptionNamesThePlaceAndTheText) {
    const std::source_location loc = here();
    // Built from loc because the column depends on the compiler.
    const std::string place = std::string(loc.file_name()) + ":" + std::to_string(loc.line()) + ":" +
                              std::to_string(loc.column());
    struct Case {
        const char* name;
        // Place and message can be missing independently: a missing place prints "nieznane", a
        // missing message also drops the colon and line break.
        std::optional<std::source_location> loc;
        std::optional<std::string_view> message;
        std::string expected;
    } cases[] = {
        {"text payload", loc, "Failed to setup app: x", "panicked at " + place + ":\nFailed to setup app: x"},
        {"no text: ends with the column", loc, std::nullopt, "panicked at " + place},
        {"unknown place with text", std::nullopt, "boom", "panicked at nieznane:\nboom"},
        {"unknown place, no text", std::nullopt, std::nullopt, "panicked at nieznane"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(panic_description(c.loc, c.message), c.expected);
    }
}

TEST(PanicReportTest, HeadLayout) {
    EXPECT_EQ(panic_report_head("tavrin-input", "src/x.cpp:12", "panicked at src/x.cpp:12:5:\nboom"),
              "PANIKA proces zostanie ubity | watek=tavrin-input | miejsce=src/x.cpp:12 | "
              "panicked at src/x.cpp:12:5:\nboom\n");
}

TEST(ThreadNameTest, NamesForReportAndKernel) {
    EXPECT_EQ(current_thread_name(), "main");  // the test runner's main thread

    struct Case {
        const char* name;
        std::string given;
        // Linux keeps 15 bytes of a thread name. In the last case the second "ł" would take bytes
        // 15 and 16, so the name stops after 14 bytes instead of splitting the character.
        std::string kernel;
    } cases[] = {
        {"short", "tavrin-input", "tavrin-input"},
        {"cut to 15 bytes for the kernel", "tavrin-capture-pump", "tavrin-capture-"},
        {"cut on a character boundary", "połączenie-główne", "połączenie-g"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string before, after;
        char kernel[32] = {};
        // A new thread per case starts without a name and leaves the runner's own name alone. The
        // join makes the captured results ready to read.
        std::thread([&] {
            before = current_thread_name();
            set_thread_name(c.given);
            after = current_thread_name();
            pthread_getname_np(pthread_self(), kernel, sizeof kernel);
        }).join();
        EXPECT_EQ(before, "bez nazwy");
        EXPECT_EQ(after, c.given);
        EXPECT_EQ(std::string(kernel), c.kernel);
    }
}

}  // namespace
}  // namespace tavrin
