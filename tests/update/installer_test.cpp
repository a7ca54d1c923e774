#include "platform/linux/update_installer_linux.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>

#include "support/temp_tree.h"
#include "update/tar_builder.h"

namespace tavrin::platform {
namespace {

namespace fs = std::filesystem;
using update::testing::TarBuilder;

int mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// An installed copy beside files of other programs in the same prefix.
class InstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        tree_.write("usr/bin/tavrin-desktop", "old program");
        ::chmod((tree_ / "usr/bin/tavrin-desktop").c_str(), 0755);
        tree_.write("usr/bin/other-tool", "not ours");
        tree_.write("usr/lib/tavrin-desktop/livekit/liblivekit.so", "old sdk");
        tree_.write("usr/lib/tavrin-desktop/livekit/libstub.so", "old stub");
        tree_.write("usr/lib/other/library.so", "not ours");
        tree_.write("usr/share/doc/readme", "not ours");
        before_ = test::snapshot(prefix());
    }

    fs::path prefix() const { return tree_ / "usr"; }
    fs::path executable() const { return prefix() / "bin/tavrin-desktop"; }

    LinuxUpdateInstaller installer(UpdateInstallerOptions options = {}) const {
        return LinuxUpdateInstaller(executable(), std::move(options));
    }

    // Hands `archive` over as the updater does: in a private file, outside the tree.
    Status install(LinuxUpdateInstaller&& to, const std::string& archive) {
        auto file = PrivateFile::create(downloads_.root(), ".tavrin-desktop-download-");
        if (!file) return file.error();
        if (auto st = file->append(archive); !st) return st;
        return to.install(*file);
    }

    static std::string valid_archive() {
        return TarBuilder()
            .folder("./")
            .folder("./bin/")
            .file("./bin/tavrin-desktop", "new program", 0755)
            .folder("./lib/")
            .folder("./lib/tavrin-desktop/")
            .folder("./lib/tavrin-desktop/livekit/")
            .file("./lib/tavrin-desktop/livekit/liblivekit.so", "new sdk", 04755)
            .file("./lib/tavrin-desktop/livekit/notes.txt", "plain", 0666)
            .finish();
    }

    // The prefix is as it was, with no staging folder left behind.
    void expect_unchanged() const { EXPECT_EQ(test::snapshot(prefix()), before_); }

    test::TempTree tree_;
    test::TempTree downloads_;
    std::map<std::string, std::string> before_;
};

TEST_F(InstallerTest, InstallReplacesOnlyOurFiles) {
    auto st = install(installer(), valid_archive());
    ASSERT_TRUE(st.ok()) << st.error().text();

    std::map<std::string, std::string> expected = {
        {"bin", ""},
        {"bin/tavrin-desktop", "new program"},
        {"bin/other-tool", "not ours"},
        {"lib", ""},
        {"lib/tavrin-desktop", ""},
        {"lib/tavrin-desktop/livekit", ""},
        {"lib/tavrin-desktop/livekit/liblivekit.so", "new sdk"},
        {"lib/tavrin-desktop/livekit/notes.txt", "plain"},
        {"lib/other", ""},
        {"lib/other/library.so", "not ours"},
        {"share", ""},
        {"share/doc", ""},
        {"share/doc/readme", "not ours"},
    };
    EXPECT_EQ(test::snapshot(prefix()), expected);
    EXPECT_EQ(mode_of(executable()), 0755);
    EXPECT_EQ(mode_of(prefix() / "lib/tavrin-desktop"), 0755);
    EXPECT_EQ(mode_of(prefix() / "lib/tavrin-desktop/livekit/liblivekit.so"), 0755);  // setuid dropped
    EXPECT_EQ(mode_of(prefix() / "lib/tavrin-desktop/livekit/notes.txt"), 0644);
}

TEST_F(InstallerTest, ProgramIsMadeExecutableAndFoldersMayBeImplicit) {
    const std::string archive = TarBuilder()
                                    .file("bin/tavrin-desktop", "new program", 0600)
                                    .file("lib/tavrin-desktop/livekit/liblivekit.so", "new sdk")
                                    .finish();
    const mode_t old_mask = ::umask(077);
    auto st = install(installer(), archive);
    ::umask(old_mask);
    ASSERT_TRUE(st.ok()) << st.error().text();
    EXPECT_EQ(test::read_file(executable()), "new program");
    EXPECT_EQ(mode_of(executable()), 0755);
    EXPECT_EQ(mode_of(prefix() / "lib/tavrin-desktop"), 0755);
    EXPECT_EQ(mode_of(prefix() / "lib/tavrin-desktop/livekit"), 0755);
}

TEST_F(InstallerTest, UnsafeOrForeignArchivesAreRefusedAndChangeNothing) {
    auto with_program = [] {
        auto b = std::make_unique<TarBuilder>();
        b->file("bin/tavrin-desktop", "new program", 0755).file("lib/tavrin-desktop/a.so", "a");
        return b;
    };
    struct Case {
        const char* name;
        std::string archive;
        const char* error_part;
        UpdateArchiveLimits limits = {};
    } cases[] = {
        {"traversal inside the library", with_program()->file("lib/tavrin-desktop/../../evil", "x").finish(),
         "unsafe name"},
        {"traversal at the top", with_program()->file("../evil", "x").finish(), "unsafe name"},
        {"traversal with backslashes", with_program()->file("lib\\tavrin-desktop\\..\\..\\evil", "x").finish(),
         "unsafe name"},
        {"absolute name", with_program()->file("/tmp/evil", "x").finish(), "unsafe name"},
        {"symbolic link", with_program()->symlink("lib/tavrin-desktop/link", "/etc/passwd").finish(), "symbolic link"},
        {"hard link", with_program()->hardlink("lib/tavrin-desktop/hard", "bin/tavrin-desktop").finish(), "hard link"},
        {"fifo", with_program()->fifo("lib/tavrin-desktop/pipe").finish(), "special file"},
        {"another program in bin", with_program()->file("bin/other-tool", "replaced").finish(),
         "outside bin/tavrin-desktop and lib/tavrin-desktop/"},
        {"extra top-level folder", with_program()->file("share/doc/readme", "replaced").finish(), "outside"},
        {"a neighbour of the library", with_program()->file("lib/tavrin-desktop-evil/x", "x").finish(), "outside"},
        {"missing program", TarBuilder().file("lib/tavrin-desktop/a.so", "a").finish(), "no bin/tavrin-desktop"},
        {"missing library", TarBuilder().file("bin/tavrin-desktop", "p", 0755).finish(),
         "nothing under lib/tavrin-desktop/"},
        {"program as a folder", TarBuilder().folder("bin/tavrin-desktop").file("lib/tavrin-desktop/a", "a").finish(),
         "as a folder"},
        {"program twice", with_program()->file("bin/tavrin-desktop", "second", 0755).finish(), "twice"},
        {"not an archive", "definitely not gzip", "cannot be read"},
        {"empty", "", "cannot be read"},
        {"too many entries", with_program()->file("lib/tavrin-desktop/b", "b").finish(), "too many entries",
         {.max_entries = 2}},
        {"entry too large", with_program()->file("lib/tavrin-desktop/big", std::string(100, 'b')).finish(),
         "too large", {.max_entry_bytes = 50}},
        {"too much in total", with_program()->file("lib/tavrin-desktop/b", std::string(40, 'b')).finish(),
         "more than the allowed size", {.max_total_bytes = 45}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto st = install(installer({.limits = c.limits}), c.archive);
        ASSERT_FALSE(st.ok());
        EXPECT_NE(st.error().text().find(c.error_part), std::string::npos) << st.error().text();
        expect_unchanged();
    }
}

TEST_F(InstallerTest, FailedSwapStepIsUndone) {
    for (int failing = 0; failing < 3; ++failing) {
        SCOPED_TRACE("failing rename " + std::to_string(failing));
        int calls = 0;
        auto st = install(installer({.rename = [&](const fs::path& from, const fs::path& to, std::error_code& ec) {
                                 if (calls++ == failing) {
                                     ec = std::make_error_code(std::errc::permission_denied);
                                     return;
                                 }
                                 fs::rename(from, to, ec);
                             }}),
                          valid_archive());
        ASSERT_FALSE(st.ok());
        EXPECT_NE(st.error().text().find("cannot move"), std::string::npos) << st.error().text();
        expect_unchanged();
    }
}

TEST_F(InstallerTest, FailedUndoIsReported) {
    int calls = 0;
    auto st = install(installer({.rename = [&](const fs::path& from, const fs::path& to, std::error_code& ec) {
                             // The program's rename fails, and so does taking the library back.
                             if (++calls >= 3 && calls <= 4) {
                                 ec = std::make_error_code(std::errc::io_error);
                                 return;
                             }
                             fs::rename(from, to, ec);
                         }}),
                      valid_archive());
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().text().find("putting back"), std::string::npos) << st.error().text();
    // Nothing of the previous version is deleted: its library waits in the kept staging folder.
    bool kept = false;
    for (const auto& e : fs::recursive_directory_iterator(prefix() / "lib")) {
        if (e.path().filename() == "libstub.so" && test::read_file(e.path()) == "old stub") kept = true;
    }
    EXPECT_TRUE(kept);
}

TEST_F(InstallerTest, ReadOnlyBinFolderFailsWithoutDamage) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    ::chmod((prefix() / "bin").c_str(), 0555);
    auto st = install(installer(), valid_archive());
    ::chmod((prefix() / "bin").c_str(), 0755);
    ASSERT_FALSE(st.ok());
    expect_unchanged();
}

TEST_F(InstallerTest, OnlyAnInstalledCopyIsReplaced) {
    tree_.write("build/src/app/tavrin-desktop", "built program");
    tree_.mkdir("build/lib/tavrin-desktop");
    tree_.write("half/bin/tavrin-desktop", "program without its library");
    for (const fs::path& exe : {tree_ / "build/src/app/tavrin-desktop", tree_ / "half/bin/tavrin-desktop",
                                tree_ / "usr/bin/other-tool"}) {
        SCOPED_TRACE(exe.string());
        auto before = test::snapshot(tree_.root());
        auto st = install(LinuxUpdateInstaller(exe), valid_archive());
        ASSERT_FALSE(st.ok());
        EXPECT_NE(st.error().text().find("not an installed copy"), std::string::npos) << st.error().text();
        EXPECT_EQ(test::snapshot(tree_.root()), before);
    }
}

TEST_F(InstallerTest, DownloadFileIsPrivateAndBesideTheInstall) {
    {
        auto file = installer().create_download_file();
        ASSERT_TRUE(file.ok()) << file.error().text();
        // On the install's file system, where a later start can find what a crash left.
        EXPECT_EQ(file->path().parent_path(), prefix() / "lib");
        EXPECT_EQ(file->path().filename().string().rfind(".tavrin-desktop-download-", 0), 0u) << file->path();
        EXPECT_EQ(mode_of(file->path()), 0600);
        ASSERT_TRUE(file->append("partial").ok());
    }
    expect_unchanged();

    // A copy that is not installed downloads to the temporary folder.
    auto elsewhere = LinuxUpdateInstaller(tree_ / "build/tavrin-desktop").create_download_file();
    ASSERT_TRUE(elsewhere.ok()) << elsewhere.error().text();
    EXPECT_EQ(elsewhere->path().parent_path(), fs::temp_directory_path());
}

TEST_F(InstallerTest, ArchiveInMemoryAndInAFileUnpackAlike) {
    const std::string cases[] = {
        valid_archive(),
        TarBuilder().file("bin/tavrin-desktop", "p", 0755).file("lib/tavrin-desktop/../../evil", "x").finish(),
        "definitely not gzip",
    };
    for (const auto& archive : cases) {
        test::TempTree from_memory;
        test::TempTree from_file;
        const auto in_memory = unpack_update_archive(archive, from_memory.root(), {});
        auto file = PrivateFile::create(downloads_.root(), "archive-");
        ASSERT_TRUE(file.ok());
        ASSERT_TRUE(file->append(archive).ok());
        const auto in_file = unpack_update_archive_file(file->fd(), from_file.root(), {});
        ASSERT_EQ(in_memory.ok(), in_file.ok());
        if (!in_memory) {
            EXPECT_EQ(in_memory.error().text(), in_file.error().text());
        }
        EXPECT_EQ(test::snapshot(from_memory.root()), test::snapshot(from_file.root()));
    }
}

TEST_F(InstallerTest, EntryNamesAreNormalised) {
    struct Case {
        const char* raw;
        std::optional<std::string> normal;
    } cases[] = {
        {"bin/tavrin-desktop", "bin/tavrin-desktop"},
        {"./bin//tavrin-desktop/", "bin/tavrin-desktop"},
        {".\\lib\\tavrin-desktop\\a", "lib/tavrin-desktop/a"},
        {"./", ""},
        {".", ""},
        {"/etc/passwd", std::nullopt},
        {"\\etc\\passwd", std::nullopt},
        {"lib/../bin", std::nullopt},
        {"..", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(normalised_entry_name(c.raw), c.normal);
    }
}

TEST(UpdateRestartTest, FailedExecReturnsAnError) {
    LinuxUpdateInstaller installer("/nonexistent/bin/tavrin-desktop");
    auto st = installer.restart({"tavrin-desktop"});
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().text().find("cannot start /nonexistent/bin/tavrin-desktop"), std::string::npos)
        << st.error().text();
}

}  // namespace
}  // namespace tavrin::platform
