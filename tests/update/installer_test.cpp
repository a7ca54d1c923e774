/*
 * Drives the Linux update installer against a small fake prefix in a temporary folder and compares
 * snapshots of that prefix before and after. The fixture writes an old version beside files of
 * other programs, and tests install archives built in memory, with the swap's renames and
 * exchanges replaced where one has to fail or kill the process. Crashes and restarts run in a
 * forked child, since they end or replace the process. A fresh installer on the same prefix plays
 * the program's next start.
 */
#include "platform/linux/update_installer_linux.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include "platform/linux/web_engine_env.h"
#include "support/scoped_env.h"
#include "support/temp_tree.h"
#include "update/forked.h"
#include "update/read_only_folder.h"
#include "update/tar_builder.h"

namespace tavrin::platform {
namespace {

namespace fs = std::filesystem;
using update::testing::run_forked;
using update::testing::TarBuilder;

// lstat, so a link reports its own mode. The mask keeps the setuid, setgid and sticky bits, so a
// leftover 04755 does not pass for 0755. -1 when the path cannot be read.
int mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// The steps of a swap counted across renames and exchanges: the one at
// `fail_at` (through `fail_until`) fails, the one at `kill_at` kills the process.
struct Steps {
    // Steps are numbered from 0, so -1 matches none. With fail_at 2 and fail_until 3, steps 2 and
    // 3 fail; with fail_until left at -1, just step 2 does.
    int fail_at = -1;
    int fail_until = -1;
    int kill_at = -1;
    // Shared because options() copies this object into both callbacks: renames and exchanges must
    // draw numbers from one sequence. A new Steps starts again at 0.
    std::shared_ptr<int> count = std::make_shared<int>(0);

    UpdateInstallerOptions options() const {
        auto step = [*this](bool exchange) {
            return [s = *this, exchange](const fs::path& from, const fs::path& to, std::error_code& ec) {
                const int n = (*s.count)++;
                // Raised before the step is carried out, so kill_at 2 leaves steps 0 and 1 on disk
                // and step 2 undone. SIGKILL cannot be caught, so no destructor tidies up.
                if (n == s.kill_at) ::raise(SIGKILL);
                if (n == s.fail_at || (n > s.fail_at && n <= s.fail_until)) {
                    // Reports an error without touching the disk, as a failed system call would.
                    ec = std::make_error_code(std::errc::io_error);
                    return;
                }
                // Steps not chosen to fail do the real work, so the snapshots show what a swap
                // leaves on disk.
                if (exchange) system_swap_steps().exchange(from, to, ec);
                else fs::rename(from, to, ec);
            };
        };
        return {.rename = step(false), .exchange = step(true)};
    }
};

// An installed copy beside files of other programs in the same prefix.
class InstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        write_old_version();
        tree_.write("usr/bin/other-tool", "not ours");
        tree_.write("usr/lib/other/library.so", "not ours");
        tree_.write("usr/share/doc/readme", "not ours");
        // Taken last, once both the old version and the other programs' files are there;
        // expect_unchanged() compares with it.
        before_ = test::snapshot(prefix());
    }

    void write_old_version() const {
        tree_.write("usr/bin/tavrin-desktop", "old program");
        ::chmod((tree_ / "usr/bin/tavrin-desktop").c_str(), 0755);
        tree_.write("usr/lib/tavrin-desktop/livekit/liblivekit.so", "old sdk");
        // The valid archive has no libstub.so, so this file tells whether the library folder was
        // replaced as a whole or merely written over.
        tree_.write("usr/lib/tavrin-desktop/livekit/libstub.so", "old stub");
    }

    fs::path prefix() const { return tree_ / "usr"; }
    fs::path executable() const { return prefix() / "bin/tavrin-desktop"; }

    // A new installer for each call, with nothing remembered from earlier ones. Tests that undo an
    // install or hold it must keep the object.
    LinuxUpdateInstaller installer(UpdateInstallerOptions options = {}) const {
        return LinuxUpdateInstaller(executable(), std::move(options));
    }

    // Hands `archive` over as the updater does: in a private file, outside the tree.
    Status install(LinuxUpdateInstaller& to, const std::string& archive) {
        auto file = PrivateFile::create(downloads_.root(), ".tavrin-desktop-download-");
        if (!file) return file.error();
        if (auto st = file->append(archive); !st) return st;
        return to.install(*file);
    }
    // Lets a test pass installer() directly. Inside, `to` is an lvalue, so this calls the overload
    // above and not itself.
    Status install(LinuxUpdateInstaller&& to, const std::string& archive) { return install(to, archive); }

    // Names start with "./" as tar writes them for a packed folder. The modes 04755 and 0666 are
    // there to be corrected: the install should leave 0755 and 0644.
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
    // A tree of its own, so the handed-over archive never shows up in a snapshot of the prefix.
    test::TempTree downloads_;
    std::map<std::string, std::string> before_;
};

TEST_F(InstallerTest, InstallReplacesOnlyOurFiles) {
    // The installer is a temporary and is gone after this line, along with the previous version it
    // keeps for undo. A named one would leave its update folder under lib/ in the snapshot below.
    auto st = install(installer(), valid_archive());
    ASSERT_TRUE(st.ok()) << st.error().text();

    // The full tree, so stray files fail as well as missing ones. The old libstub.so is absent,
    // and the other programs' files keep their contents.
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
    // The archive said 0666; write access for group and others is gone.
    EXPECT_EQ(mode_of(prefix() / "lib/tavrin-desktop/livekit/notes.txt"), 0644);
}

TEST_F(InstallerTest, ProgramIsMadeExecutableAndFoldersMayBeImplicit) {
    // No folder entries, and a program its owner could not even execute (0600): the installer has
    // to supply both the folders and the mode.
    const std::string archive = TarBuilder()
                                    .file("bin/tavrin-desktop", "new program", 0600)
                                    .file("lib/tavrin-desktop/livekit/liblivekit.so", "new sdk")
                                    .finish();
    // Under this mask a folder created with 0755 would end up 0700, so the checks below need modes
    // set explicitly. The mask belongs to the whole process and is put back before the first
    // ASSERT, which may leave the test.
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
    // A minimal valid archive. Cases built on it add one entry, so that entry or the case's limit
    // is what gets refused, not a missing program or library.
    auto with_program = [] {
        auto b = std::make_unique<TarBuilder>();
        b->file("bin/tavrin-desktop", "new program", 0755).file("lib/tavrin-desktop/a.so", "a");
        return b;
    };
    struct Case {
        const char* name;
        std::string archive;
        const char* error_part;
        // Defaults except in the last three cases. Two entries are allowed and b is the third; 100
        // bytes exceed 50; and the contents 11 + 1 + 40 = 52 exceed 45 although no single file
        // does.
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
        // The reason is checked too, so a case refused for some other cause does not count as a
        // pass.
        EXPECT_NE(st.error().text().find(c.error_part), std::string::npos) << st.error().text();
        // Many bad entries come after good ones, so this also shows that what was unpacked before
        // the refusal is gone.
        expect_unchanged();
    }
}

TEST_F(InstallerTest, FailedSwapStepIsUndone) {
    // The journal's rename, the library folder's exchange, the program's rename.
    const struct {
        // Failing step 2 is the case with something to undo: the library is already exchanged.
        // Exchanging it back is step 3, which works because fail_until stays at -1.
        int failing;
        const char* error_part;
    } cases[] = {{0, "cannot write"}, {1, "cannot move"}, {2, "cannot move"}};
    for (const auto& c : cases) {
        SCOPED_TRACE("failing step " + std::to_string(c.failing));
        // Made anew for each case, so the count starts at 0 again.
        Steps steps{.fail_at = c.failing};
        auto st = install(installer(steps.options()), valid_archive());
        ASSERT_FALSE(st.ok());
        EXPECT_NE(st.error().text().find(c.error_part), std::string::npos) << st.error().text();
        expect_unchanged();
    }
}

TEST_F(InstallerTest, FailedUndoIsReported) {
    // The program's rename fails, and so does exchanging the library back.
    Steps steps{.fail_at = 2, .fail_until = 3};
    auto st = install(installer(steps.options()), valid_archive());
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().text().find("putting back"), std::string::npos) << st.error().text();
    // Nothing of the previous version is deleted: its library waits in the kept staging folder.
    bool kept = false;
    // Searched for by name, since the test does not know the staging folder's name. Only the old
    // version had a libstub.so, so finding it with its old text means that library survived.
    for (const auto& e : fs::recursive_directory_iterator(prefix() / "lib")) {
        if (e.path().filename() == "libstub.so" && test::read_file(e.path()) == "old stub") kept = true;
    }
    EXPECT_TRUE(kept);
    // ...and the next start puts it back.
    ASSERT_TRUE(installer().repair_at_start().ok());
    // The second installer shares no memory with the first, so the repair works from what is on
    // disk.
    expect_unchanged();
}

TEST_F(InstallerTest, UndoPutsThePreviousVersionBack) {
    // Kept in a variable because undo needs the installer that made the install.
    auto made = installer();
    ASSERT_TRUE(install(made, valid_archive()).ok());
    EXPECT_EQ(test::read_file(executable()), "new program");
    auto undone = made.undo_install();
    ASSERT_TRUE(undone.ok()) << undone.error().text();
    // Holds while `made` is still alive, so undo itself removes the folder that kept the previous
    // version.
    expect_unchanged();
    EXPECT_EQ(mode_of(executable()), 0755);
    EXPECT_FALSE(made.undo_install().ok());  // nothing left to take back
}

// A crash at any step of an install, or of taking one back after a failed
// restart, leaves a whole version once the next start has run: the program on
// disk and its own library, and no staging folder.
TEST_F(InstallerTest, KilledAtEachStepTheNextStartLeavesAWholeVersion) {
    const auto old_files = before_;
    // Filled from an undisturbed install, so a repaired tree is compared with what the installer
    // really produces.
    std::map<std::string, std::string> new_files;
    {
        auto made = installer();
        ASSERT_TRUE(install(made, valid_archive()).ok());
        // Without the previous version the installer keeps aside meanwhile.
        std::erase_if(new_files = test::snapshot(prefix()),
                      [](const auto& entry) { return entry.first.starts_with("lib/.tavrin-desktop-update-"); });
        // Puts the old version back, from which the first case starts.
        ASSERT_TRUE(made.undo_install().ok());
    }
    // Install steps: journal, library exchange, program rename; undo steps:
    // library exchange, program rename. Step -1: never killed.
    const struct {
        int kill_at;
        bool undo;
        // The program on disk decides. Killed before step 2, the library is new but the program
        // old, so the repair goes back to the old version. Killed before step 4, the old library
        // is back but the program is still new, so the repair goes forward to the new one.
        bool expect_new;
    } cases[] = {
        {0, false, false}, {1, false, false}, {2, false, false}, {-1, false, true},
        {3, true, true},   {4, true, true},   {-1, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("kill before step " + std::to_string(c.kill_at) + (c.undo ? " with undo" : ""));
        // The kill has to hit a child, or it would end the test program. The child works on the
        // same folders, so the parent sees what it left.
        auto run = run_forked([&] {
            Steps steps{.kill_at = c.kill_at};
            auto made = installer(steps.options());
            // Separate exit codes tell a failed install (3) from a failed undo (4) in the message
            // below. _exit skips destructors, so even the runs that are never killed leave their
            // staging folder to the repair.
            if (!install(made, valid_archive()).ok()) ::_exit(3);
            if (c.undo && !made.undo_install().ok()) ::_exit(4);
            // Like a crash: nothing is tidied on the way out.
            ::_exit(0);
        });
        if (c.kill_at >= 0) {
            // Proves the step was reached; a child that finished normally would have tested
            // nothing.
            EXPECT_EQ(run.signal, SIGKILL);
        } else {
            EXPECT_TRUE(run.exited && run.code == 0) << run.code;
        }
        // The next start: a new installer in the parent, with the real steps and no knowledge of
        // where the child stopped.
        auto repaired = installer().repair_at_start();
        ASSERT_TRUE(repaired.ok()) << repaired.error().text();
        EXPECT_EQ(test::snapshot(prefix()), c.expect_new ? new_files : old_files);
        // Back to the old version for the next case.
        if (c.expect_new) {
            // write_old_version() only writes its own files, so without this the new version's
            // notes.txt would stay in the folder.
            fs::remove_all(prefix() / "lib/tavrin-desktop");
            write_old_version();
            // ASSERT, since a wrong starting tree would make the remaining cases meaningless.
            ASSERT_EQ(test::snapshot(prefix()), old_files);
        }
    }
}

TEST_F(InstallerTest, StartTidiesLeftoversUnlessAnotherInstanceUsesTheInstall) {
    // Leftovers are recognised by the start of their names; the endings are arbitrary.
    tree_.write("usr/lib/.tavrin-desktop-update-a1b2c3/lib/tavrin-desktop/x.so", "half unpacked");
    tree_.write("usr/lib/.tavrin-desktop-download-d4e5f6", "half downloaded");
    const auto with_leftovers = test::snapshot(prefix());
    {
        auto running = installer();
        ASSERT_TRUE(running.repair_at_start().ok());  // tidies, then holds the install
        expect_unchanged();
        // The same names again, now standing for work the first installer has under way.
        tree_.write("usr/lib/.tavrin-desktop-update-a1b2c3/lib/tavrin-desktop/x.so", "its install");
        tree_.write("usr/lib/.tavrin-desktop-download-d4e5f6", "its download");
        // Both installers live in this one process, so the hold has to work between two objects,
        // not just between processes. The second start succeeds and simply leaves the files alone.
        auto second = installer();
        ASSERT_TRUE(second.repair_at_start().ok());
        // Counts are compared, not snapshots, because the two files now have other contents than
        // when with_leftovers was taken.
        EXPECT_EQ(test::snapshot(prefix()).size(), with_leftovers.size());
        EXPECT_EQ(test::read_file(prefix() / "lib/.tavrin-desktop-download-d4e5f6"), "its download");
    }
    // The first one has ended: the next start tidies.
    ASSERT_TRUE(installer().repair_at_start().ok());
    expect_unchanged();
}

TEST_F(InstallerTest, ReplaceableSaysWhyNot) {
    EXPECT_TRUE(installer().replaceable().ok());
    expect_unchanged();  // the probe leaves nothing behind

    tree_.write("build/src/app/tavrin-desktop", "built program");
    auto built = LinuxUpdateInstaller(tree_ / "build/src/app/tavrin-desktop").replaceable();
    ASSERT_FALSE(built.ok());
    EXPECT_NE(built.error().text().find("not an installed copy"), std::string::npos) << built.error().text();

    // Stands in for a file system that cannot exchange folders. The error must come from
    // replaceable() itself, before any update is installed.
    auto no_exchange = installer({.exchange = [](const fs::path&, const fs::path&, std::error_code& ec) {
                                      ec = std::make_error_code(std::errc::invalid_argument);
                                  }}).replaceable();
    ASSERT_FALSE(no_exchange.ok());
    EXPECT_NE(no_exchange.error().text().find("cannot exchange two folders in one step"), std::string::npos)
        << no_exchange.error().text();
    expect_unchanged();

    // Each folder is tried alone, as any one of them being out of reach has to be enough for a
    // refusal that names it.
    for (const char* folder : {"bin", "lib", "lib/tavrin-desktop"}) {
        SCOPED_TRACE(folder);
        update::testing::ReadOnlyFolder read_only(prefix() / folder);
        // Skipping leaves the whole test, so the folders after this one are not tried either.
        if (!read_only.ok()) GTEST_SKIP() << "cannot take " << folder << " out of reach here";
        auto st = installer().replaceable();
        ASSERT_FALSE(st.ok());
        EXPECT_NE(st.error().text().find("this user may not change " + (prefix() / folder).string()),
                  std::string::npos)
            << st.error().text();
    }
}

TEST_F(InstallerTest, ReadOnlyBinFolderFailsWithoutDamage) {
    // Root may write whatever the mode bits say, so the install would succeed.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    ::chmod((prefix() / "bin").c_str(), 0555);
    // The folder's mode is put back before the ASSERT, which leaves the test when it fails.
    auto st = install(installer(), valid_archive());
    ::chmod((prefix() / "bin").c_str(), 0755);
    ASSERT_FALSE(st.ok());
    expect_unchanged();
}

TEST_F(InstallerTest, OnlyAnInstalledCopyIsReplaced) {
    tree_.write("build/src/app/tavrin-desktop", "built program");
    tree_.mkdir("build/lib/tavrin-desktop");
    tree_.write("half/bin/tavrin-desktop", "program without its library");
    // Three ways to miss: a program not in a bin folder, one in bin without its library folder,
    // and another program's file in a complete install.
    for (const fs::path& exe : {tree_ / "build/src/app/tavrin-desktop", tree_ / "half/bin/tavrin-desktop",
                                tree_ / "usr/bin/other-tool"}) {
        SCOPED_TRACE(exe.string());
        // The whole tree rather than the prefix, because two of these programs lie outside usr/.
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
        // rfind from position 0 matches only at the start. This is the name that a later start
        // looks for when it tidies.
        EXPECT_EQ(file->path().filename().string().rfind(".tavrin-desktop-download-", 0), 0u) << file->path();
        EXPECT_EQ(mode_of(file->path()), 0600);
        // Some content, so the check after the block covers a partly written download. The file
        // goes when `file` leaves its scope.
        ASSERT_TRUE(file->append("partial").ok());
    }
    expect_unchanged();

    // A copy that is not installed downloads to the temporary folder.
    auto elsewhere = LinuxUpdateInstaller(tree_ / "build/tavrin-desktop").create_download_file();
    ASSERT_TRUE(elsewhere.ok()) << elsewhere.error().text();
    EXPECT_EQ(elsewhere->path().parent_path(), fs::temp_directory_path());
}

TEST_F(InstallerTest, ArchiveInMemoryAndInAFileUnpackAlike) {
    // One archive that unpacks, one refused after a good first entry, and one that cannot be read
    // at all.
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
        // ASSERT, because the texts below are only there to compare when both have failed.
        ASSERT_EQ(in_memory.ok(), in_file.ok());
        if (!in_memory) {
            EXPECT_EQ(in_memory.error().text(), in_file.error().text());
        }
        // Compared for refused archives as well: whatever was unpacked before the refusal must be
        // the same both ways.
        EXPECT_EQ(test::snapshot(from_memory.root()), test::snapshot(from_file.root()));
    }
}

TEST_F(InstallerTest, EntryNamesAreNormalised) {
    struct Case {
        const char* raw;
        // nullopt means refused, while an empty string is the archive's root folder: "./" gives ""
        // but "" itself is refused. "./bin//tavrin-desktop/" loses its dot, double slash and last
        // slash. "lib/../bin" is refused although it would stay inside.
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
    // A successful exec never returns, so restart() can run in the test process only because this
    // path does not exist.
    auto st = installer.restart({"tavrin-desktop"});
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().text().find("cannot start /nonexistent/bin/tavrin-desktop"), std::string::npos)
        << st.error().text();
}

// Settings the program makes for itself (the web engine's JIT switch) do not
// reach the restarted program as if the user had made them; the user's own do.
TEST(UpdateRestartTest, RestartHandsOnTheEnvironmentTheProgramStartedWith) {
    const struct {
        const char* name;
        std::optional<std::string> user_value;
        // The whole line as env prints it; nullopt means the variable must not appear.
        std::optional<std::string> expected;
    } cases[] = {
        {"not set by the user", std::nullopt, std::nullopt},
        {"set by the user", "true", "JSC_useJIT=true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedEnv user("JSC_useJIT", c.user_value);
        // Shows that the environment is handed on at all. Without it, the case expecting no
        // JSC_useJIT would also pass with an empty environment.
        test::ScopedEnv mark("TAVRIN_RESTART_MARK", "kept");
        auto run = run_forked([] {
            // Must come before the next line, or the program's own setting would be copied as if
            // the user had made it.
            auto at_start = current_environment();
            set_web_engine_environment();  // as the window system does, later
            // If the switch were not set here, its absence later would prove nothing; code 6 makes
            // that visible.
            if (!g_getenv("JSC_useJIT")) ::_exit(6);
            // env without arguments prints its environment, which reaches the parent through the
            // child's standard output. The exec replaces the child, so code 5 means that it failed
            // and code 0 comes from env.
            LinuxUpdateInstaller installer("/usr/bin/env", {.environment = std::move(at_start)});
            (void)installer.restart({"env"});
            ::_exit(5);
        });
        ASSERT_TRUE(run.exited && run.code == 0) << run.code << " " << run.output;
        std::optional<std::string> jit;
        bool marked = false;
        std::istringstream lines(run.output);
        for (std::string line; std::getline(lines, line);) {
            // The whole line is kept, so a wrong value fails the comparison just as a missing
            // variable does.
            if (line.starts_with("JSC_useJIT=")) jit = line;
            if (line == "TAVRIN_RESTART_MARK=kept") marked = true;
        }
        EXPECT_TRUE(marked) << run.output;
        EXPECT_EQ(jit, c.expected);
    }
}

}  // namespace
}  // namespace tavrin::platform
