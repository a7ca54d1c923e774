#include "lib/core/private_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace tavrin {
namespace {

namespace fs = std::filesystem;

TEST(PrivateFile, IsOnlyOursAndGoesWithItsLastOwner) {
    const fs::path folder = fs::temp_directory_path();
    const mode_t old_mask = ::umask(0);
    auto made = PrivateFile::create(folder, ".private-file-test-");
    ::umask(old_mask);
    ASSERT_TRUE(made.ok()) << made.error().text();
    const fs::path path = made->path();
    EXPECT_EQ(path.parent_path(), folder);
    EXPECT_EQ(path.filename().string().rfind(".private-file-test-", 0), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the umask widened it";

    ASSERT_TRUE(made->append("abc").ok());
    ASSERT_TRUE(made->append(std::string(70000, 'x')).ok());
    EXPECT_EQ(made->size(), 70003u);
    EXPECT_EQ(fs::file_size(path), 70003u);
    {
        PrivateFile moved = std::move(*made);
        EXPECT_EQ(made->fd(), -1);
        EXPECT_FALSE(made->append("x").ok());
        EXPECT_TRUE(fs::exists(path)) << "moving removed it";
        auto other = PrivateFile::create(folder, ".private-file-test-");
        ASSERT_TRUE(other.ok());
        const fs::path other_path = other->path();
        *other = std::move(moved);
        EXPECT_FALSE(fs::exists(other_path)) << "the file assigned over was kept";
        EXPECT_EQ(other->path(), path);
    }
    EXPECT_FALSE(fs::exists(path));

    auto nowhere = PrivateFile::create(folder / "missing-folder", "x-");
    ASSERT_FALSE(nowhere.ok());
    EXPECT_NE(nowhere.error().text().find("cannot create a file in"), std::string::npos) << nowhere.error().text();
}

}  // namespace
}  // namespace tavrin
