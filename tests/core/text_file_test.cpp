#include "lib/core/text_file.h"

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_tree.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

TEST(AtomicWrite, WritesAtOnceNeverShareATemporaryFile) {
    test::TempTree cfg;
    ASSERT_FALSE(cfg.root().empty());
    const auto target = cfg.root() / "device_id";
    std::atomic<int> failures{0};
    auto writer = [&](char c) {
        for (int i = 0; i < 200; ++i) {
            if (!write_file_atomic(target, std::string(64, c)).ok()) ++failures;
        }
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    auto text = read_text_file(target);
    ASSERT_TRUE(text.ok() && text->has_value());
    EXPECT_TRUE(**text == std::string(64, 'a') || **text == std::string(64, 'b')) << "a torn file: " << **text;
    std::size_t left = 0;
    for (const auto& e : fs::directory_iterator(cfg.root())) left += e.path() != target;
    EXPECT_EQ(left, 0u) << "temporary files left behind";
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicWrite, AMissingFolderIsAnErrorAndLeavesNothing) {
    test::TempTree cfg;
    auto st = write_file_atomic(cfg.root() / "absent" / "last_user", "jan");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text().rfind((cfg.root() / "absent" / "last_user.tmp-").string(), 0), 0u) << st.error().text();
    EXPECT_TRUE(fs::is_empty(cfg.root()));
}

TEST(ReadTextFile, Table) {
    struct Case {
        const char* name;
        std::optional<std::string> file;  // none: no file
        std::optional<std::string> want;  // none: no text
        std::string error;                // "": not an error
    } cases[] = {
        {"missing", std::nullopt, std::nullopt, ""},
        {"empty", "", "", ""},
        {"text kept as it is", " jan\r\n", " jan\r\n", ""},
        {"not UTF-8", "\xff\xfe", std::nullopt, "stream did not contain valid UTF-8"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempTree cfg;
        const auto path = cfg.root() / "last_user";
        if (c.file) test::write_file(path, *c.file);
        auto text = read_text_file(path);
        if (!c.error.empty()) {
            ASSERT_FALSE(text.ok());
            EXPECT_EQ(text.error().text(), c.error) << "the content is never quoted";
            continue;
        }
        ASSERT_TRUE(text.ok()) << text.error().text();
        EXPECT_EQ(*text, c.want);
    }
}

TEST(ReadTextFile, AFolderIsAnErrorNamingThePath) {
    test::TempTree cfg;
    auto text = read_text_file(cfg.root());
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().text().rfind(cfg.root().string() + ": ", 0), 0u) << text.error().text();
}

}  // namespace
}  // namespace tavrin
