/*
 * Checks the log file writer on real files: it counts bytes, moves main.log to main.log.1 before a
 * write that would pass the limit, and reports errors. The fixture holds the two paths, opens a
 * writer with a chosen limit and collects the messages the writer sends through its callback.
 * Failures to open or write come back as results, while a failed rotation only sends a message and
 * writing continues.
 */
#include "lib/log/rotating_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "support/temp_tree.h"

namespace tavrin::log {
namespace {

using tavrin::test::read_file;
using tavrin::test::TempTree;
using tavrin::test::write_file;

class RotatingWriterTest : public ::testing::Test {
protected:
    std::filesystem::path main_log() const { return dir_.root() / "main.log"; }
    std::filesystem::path rotated() const { return dir_.root() / "main.log.1"; }

    RotatingLogWriter open(std::uint64_t max_bytes = RotatingLogWriter::kMaxBytes) {
        auto w = RotatingLogWriter::open(main_log(), max_bytes,
                                         [this](std::string_view m) { messages_.emplace_back(m); });
        // EXPECT and not ASSERT, because ASSERT returns without a value and works only in void
        // functions.
        EXPECT_TRUE(w.ok()) << (w.ok() ? "" : w.error().text());
        return std::move(w).value();
    }

    TempTree dir_;
    std::vector<std::string> messages_;
};

TEST_F(RotatingWriterTest, CreatesThePrivateFileAndCountsFromZero) {
    RotatingLogWriter w = open();
    EXPECT_EQ(w.written(), 0u);
    EXPECT_EQ(w.rotated_path(), rotated());
    struct stat st {};
    ASSERT_EQ(::stat(main_log().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(w.write("abc\n").ok());
    EXPECT_EQ(w.written(), 4u);
}

TEST_F(RotatingWriterTest, RotatesOnlyPastTheLimit) {
    write_file(main_log(), std::string(5'000'000, 'x'));
    write_file(rotated(), "older generation\n");
    RotatingLogWriter w = open();
    // Counting starts from the size found on disk, so the limit also holds for a file left by an
    // earlier run.
    EXPECT_EQ(w.written(), 5'000'000u);

    // Exactly 5,242,880 bytes is still within the limit.
    const std::string fills = std::string(242'879, 'a') + "\n";
    // 5,000,000 + 242,879 + 1 gives 5,242,880, so nothing rotates yet.
    ASSERT_TRUE(w.write(fills).ok());
    EXPECT_EQ(std::filesystem::file_size(main_log()), 5'242'880u);
    EXPECT_EQ(read_file(rotated()), "older generation\n");

    // Five more bytes would pass the limit. The full file replaces the older generation, and the
    // count restarts with this line alone.
    ASSERT_TRUE(w.write("next\n").ok());
    EXPECT_EQ(read_file(main_log()), "next\n");
    EXPECT_EQ(std::filesystem::file_size(rotated()), 5'242'880u);
    EXPECT_EQ(w.written(), 5u);
    EXPECT_TRUE(messages_.empty());
}

TEST_F(RotatingWriterTest, LineLongerThanTheLimitGoesWholeIntoTheNewFile) {
    RotatingLogWriter w = open(10);
    ASSERT_TRUE(w.write("first\n").ok());
    const std::string big(25, 'b');
    // 6 + 25 is over 10, so the file rotates first, and the line is then written in one piece
    // although it exceeds the limit itself.
    ASSERT_TRUE(w.write(big).ok());
    EXPECT_EQ(read_file(rotated()), "first\n");
    EXPECT_EQ(read_file(main_log()), big);
    ASSERT_TRUE(w.write("x").ok());
    EXPECT_EQ(read_file(rotated()), big);
    EXPECT_EQ(read_file(main_log()), "x");
}

TEST_F(RotatingWriterTest, FailedRotationIsReportedEachTimeAndWritingGoesOn) {
    // rename() cannot replace a non-empty folder.
    std::filesystem::create_directory(rotated());
    write_file(rotated() / "keep", "x");
    RotatingLogWriter w = open(10);
    ASSERT_TRUE(w.write("12345678\n").ok());
    ASSERT_TRUE(w.write("second\n").ok());
    ASSERT_TRUE(w.write("third\n").ok());

    const std::string expected = std::string("tavrin-desktop: rotacja logu nieudana: ") + std::strerror(EISDIR) + "\n";
    // 9 + 7 = 16 and 16 + 6 = 22 both pass the limit of 10, so the second and third writes each
    // try to rotate and fail. The first write fits and sends no message.
    EXPECT_EQ(messages_, (std::vector<std::string>{expected, expected}));
    EXPECT_EQ(read_file(main_log()), "12345678\nsecond\nthird\n");
    EXPECT_EQ(w.written(), 22u);
}

TEST(RotatingWriterErrors, ReportsOpenAndWriteFailures) {
    auto missing = RotatingLogWriter::open("/nonexistent-folder/main.log");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().text().find(std::strerror(ENOENT)), std::string::npos);

    auto full = RotatingLogWriter::open("/dev/full");
    ASSERT_TRUE(full.ok());
    Status s = full->write("line\n");
    ASSERT_FALSE(s.ok());
    // The write error is exactly the system's text, whereas the open error above only has to
    // contain it.
    EXPECT_EQ(s.error().text(), std::strerror(ENOSPC));
}

}  // namespace
}  // namespace tavrin::log
