#include "lib/settings/config_dir.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_tree.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;

TEST(ConfigDir, FallsBackToXdgThenHome) {
    ScopedEnv unset("TAVRIN_DESKTOP_CONFIG_DIR", std::nullopt);
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", "/xdg");
        EXPECT_EQ(config_dir()->string(), "/xdg/tavrin-desktop");
    }
    {
        ScopedEnv relative("XDG_CONFIG_HOME", "xdg");
        ScopedEnv home("HOME", "/home/u");
        EXPECT_EQ(config_dir()->string(), "/home/u/.config/tavrin-desktop") << "a relative XDG folder counts as none";
    }
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(config_dir()->string(), "/home/u/.config/tavrin-desktop");
    ScopedEnv nohome("HOME", std::nullopt);
    EXPECT_EQ(config_dir().error().text(), "no platform config dir available");
    EXPECT_EQ(config_file("last_user").error().text(), "no platform config dir available");
}

TEST(ConfigDir, AnEmptySettingCountsAsUnset) {
    ScopedEnv empty("TAVRIN_DESKTOP_CONFIG_DIR", "");
    ScopedEnv xdg("XDG_CONFIG_HOME", "/xdg");
    EXPECT_EQ(config_dir()->string(), "/xdg/tavrin-desktop");
}

class ConfigFile : public ::testing::Test {
protected:
    test::TempTree tree;
    const fs::path& root = tree.root();
};

TEST_F(ConfigFile, CreatesThePrivateFolderWithItsParentsButNotTheFile) {
    const auto nested = root / "a" / "b";
    ScopedEnv env("TAVRIN_DESKTOP_CONFIG_DIR", nested.string());
    auto path = config_file("update_attempt");
    ASSERT_TRUE(path.ok()) << path.error().text();
    EXPECT_EQ(*path, nested / "update_attempt");
    for (const auto& dir : {root / "a", nested}) {
        struct stat st {};
        ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
    }
    EXPECT_FALSE(fs::exists(*path));
    EXPECT_EQ(*config_file("last_user"), nested / "last_user") << "an existing folder is used as it is";
}

TEST_F(ConfigFile, AFileInThePlaceOfTheFolderIsAnErrorNamingTheFolder) {
    tree.write("cfg", "not a folder");
    ScopedEnv env("TAVRIN_DESKTOP_CONFIG_DIR", (root / "cfg").string());
    auto path = config_file("last_user");
    ASSERT_FALSE(path.ok());
    EXPECT_EQ(path.error().text(), "failed to create config dir " + (root / "cfg").string());
}

}  // namespace
}  // namespace tavrin
