// The log tail for the teacher: what is cut from the two log files, and the
// upload to the fake platform.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "diag/log_tail.h"
#include "lib/async/block_on.h"
#include "support/fake_platform.h"
#include "support/log_capture.h"
#include "support/temp_tree.h"

namespace tavrin::diag {
namespace {

using test::LogCapture;
using test::TempTree;

// The current file takes its share of the budget first and the older one fills what is left. In
// the second row "cc\n" uses 3 of 10 bytes; the last 7 of the older file are "bb\nddd\n", and
// skipping past the first line feed leaves "ddd\n". A range without any line feed is kept whole,
// as with "ghij" and "lmnop".
TEST(LogTail, CutsAtLineStartsWithinTheBudget) {
    const std::optional<std::string> none;
    const struct Case {
        const char* name;
        std::string current;
        // nullopt means that main.log.1 is not created at all, which is a different case from an
        // empty file.
        std::optional<std::string> older;
        std::size_t budget;
        std::string want;
    } cases[] = {
        {"short current file, older file whole", "c1\n", "o1\no2\n", 100, "o1\no2\nc1\n"},
        {"older file topped up from a line start", "cc\n", "aaa\nbbb\nddd\n", 10, "ddd\ncc\n"},
        {"older file without a line feed in its range", "cc\n", "abcdefghij", 7, "ghijcc\n"},
        {"current file exactly the budget: older not read", "0123456789", "older\n", 10, "0123456789"},
        {"long current file from its first line start", "aaaa\nbbbb\ncccc\n", "older\n", 11, "bbbb\ncccc\n"},
        {"long current file without any line feed", "abcdefghijklmnop", none, 5, "lmnop"},
        {"no older file", "c\n", none, 100, "c\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row, since a main.log.1 left from an earlier row would spoil the
        // rows that expect no older file.
        TempTree dir;
        dir.write("main.log", c.current);
        if (c.older) dir.write("main.log.1", *c.older);
        auto text = read_log_tail(dir.root(), c.budget);
        ASSERT_TRUE(text.ok()) << text.error().text();
        EXPECT_EQ(*text, c.want);
    }
}

// The six raw bytes fit the budget, but repair makes 18 bytes of them. The limit therefore has to
// hold for the repaired text too: 6 bytes have room for two whole characters.
TEST(LogTail, InvalidUtf8IsReplacedAndStaysWithinTheBudget) {
    TempTree dir;
    dir.write("main.log", std::string(6, '\xff'));  // six bytes, six replacement characters of 3 bytes
    auto text = read_log_tail(dir.root(), 6);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, "\xEF\xBF\xBD\xEF\xBF\xBD") << "cut at a character boundary";
}

// F0 9F 98 is an unfinished four-byte character, so its three bytes give one replacement. The line
// feed after it must survive, and the complete C4 99 (ę) on the next line stays as it is.
TEST(LogTail, ACutCharacterBecomesOneReplacementCharacter) {
    TempTree dir;
    // A line written by a crashing process can stop inside an emoji.
    dir.write("main.log", "przerwane \xF0\x9F\x98\nnast\xC4\x99pna\n");
    auto text = read_log_tail(dir.root(), 100);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, "przerwane \xEF\xBF\xBD\nnastępna\n");
}

TEST(LogTail, FullSizeFilesAtTheRealBudget) {
    TempTree dir;
    // With its line feed each line takes 1024 bytes, a size the lower bound below relies on.
    const std::string line(1023, 'x');
    std::string three_mib;
    while (three_mib.size() < 3 * 1024 * 1024) three_mib += line + "\n";
    dir.write("main.log", std::string(100, 'c'));
    dir.write("main.log.1", three_mib);
    auto text = read_log_tail(dir.root());
    ASSERT_TRUE(text.ok());
    EXPECT_LE(text->size(), kLogTailBudget);
    // Moving on to a line start drops at most one line of 1024 bytes, so a smaller result would
    // mean that budget was left unused. The further 100 bytes are slack.
    EXPECT_GT(text->size(), kLogTailBudget - 1024 - 100);
    // A cut inside a line would meet a line feed before 1023 x's had passed, so this prefix is
    // found only at a line start.
    EXPECT_TRUE(text->starts_with(line)) << "the older part starts at a line";
    EXPECT_TRUE(text->ends_with(std::string(100, 'c')));
}

// An older file alone is not enough: without main.log the read fails instead of returning
// "older\n".
TEST(LogTail, MissingCurrentFileIsAnError) {
    TempTree dir;
    dir.write("main.log.1", "older\n");
    EXPECT_FALSE(read_log_tail(dir.root()).ok());
}

class LogUploadTest : public ::testing::Test {
protected:
    // One fake platform serves the whole suite, so its recorded requests and scripted replies are
    // shared state that SetUp has to reset before each test.
    static void SetUpTestSuite() { peer = test::start_fake_platform(TAVRIN_PEERS_DIR); }
    static void TearDownTestSuite() { peer.reset(); }
    void SetUp() override {
        // The pointer is empty when no fake platform is available, so this check must come before
        // the first use of peer. A port of 0 is different: the peer exists but did not start, and
        // that fails the test.
        if (!peer) GTEST_SKIP() << test::kNoFakePlatform;
        ASSERT_NE(peer->port(), 0) << peer->error();
        test::admin_call(*peer, "POST", "/__admin/reset", "{}");
        dir_.write("main.log", "line one\nline two\n");
    }
    LogUpload upload(bool signed_in = true) {
        LogUpload u;
        u.log_dir = dir_.root();
        // A coroutine lambda reads its captures from the closure, not from its own frame. The
        // LogUpload holding this caller must therefore live until the task it returned has
        // finished.
        u.caller = [signed_in]() -> async::Task<Result<UploadCaller>> {
            if (!signed_in) co_return make_error(std::string(kNotSignedIn));
            co_return UploadCaller{"access-token", "0b7f0c52-7d1c-4a43-9e65-7f4b8f1e2a10"};
        };
        u.api_base = peer->url();
        // Points into the fixture, so the upload must not outlive the test. A test may set the
        // tenant before or after calling upload(), as long as it does so before sending.
        u.tenant = &tenant_;
        return u;
    }
    nlohmann::json requests() const {
        return nlohmann::json::parse(test::admin_call(*peer, "GET", "/__admin/requests", ""));
    }

    static inline std::unique_ptr<test::NodePeer> peer;
    TempTree dir_;
    Tenant tenant_;
};

TEST_F(LogUploadTest, PostsTheTailWithTheClientHeaders) {
    tenant_.set("szkola");
    LogCapture log;
    const Status sent = async::block_on(upload_log_tail(upload(), "lesson/1", "cmd-7"));
    ASSERT_TRUE(sent.ok()) << sent.error().text();
    const auto seen = requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["method"], "POST");
    // The slash in the lesson id is sent as %2F; unescaped, it would split the id into two path
    // segments and address another route.
    EXPECT_EQ(seen[0]["path"], "/api/v1/lessons/lesson%2F1/desktop/logs");
    EXPECT_EQ(seen[0]["body"], "line one\nline two\n");
    const auto& headers = seen[0]["headers"];
    EXPECT_EQ(headers["authorization"], "Bearer access-token");
    EXPECT_EQ(headers["x-client"], "desktop/0.2.0");
    EXPECT_EQ(headers["x-tavrin-tenant"], "szkola");
    EXPECT_EQ(headers["x-tavrin-device-id"], "0b7f0c52-7d1c-4a43-9e65-7f4b8f1e2a10");
    EXPECT_EQ(headers["x-command-id"], "cmd-7");
    EXPECT_EQ(headers["content-type"], "text/plain; charset=utf-8");
    EXPECT_EQ(log.count("diagnostyka: wysyłam log nauczycielowi"), 1u);
    EXPECT_EQ(log.count("diagnostyka: log wysłany"), 1u);
    EXPECT_EQ(log.count("access-token"), 0u);
}

TEST_F(LogUploadTest, RefusalsAndMissingCallerGiveTheirTexts) {
    // The two replies are used in order, one per upload. Both have an empty body, so the error
    // text can come only from the status: 404 has a standard phrase, 599 has none and shows the
    // placeholder.
    test::admin_call(*peer, "POST", "/__admin/script",
                     R"({"method":"POST","path":"/api/v1/lessons/L/desktop/logs","replies":[{"status":404,"body":""},{"status":599,"body":""}]})");
    Status refused = async::block_on(upload_log_tail(upload(), "L", "c"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "backend odrzucił log: 404 Not Found");
    refused = async::block_on(upload_log_tail(upload(), "L", "c"));
    EXPECT_EQ(refused.error().text(), "backend odrzucił log: 599 <unknown status code>");

    LogCapture log;
    // Without a caller the upload ends before its first log line, and the caller's own error text
    // comes through unchanged.
    const Status unsigned_in = async::block_on(upload_log_tail(upload(false), "L", "c"));
    EXPECT_EQ(unsigned_in.error().text(), kNotSignedIn);
    EXPECT_EQ(log.count("diagnostyka: wysyłam log nauczycielowi"), 0u) << "nothing is read";

    LogUpload no_dir = upload();
    no_dir.log_dir.reset();
    EXPECT_EQ(async::block_on(upload_log_tail(no_dir, "L", "c")).error().text(), "nie znam katalogu logów");
    // Only the two refused uploads reached the platform; the signed-out one and the one without a
    // log directory sent nothing.
    EXPECT_EQ(requests().size(), 2u);
}

}  // namespace
}  // namespace tavrin::diag
