// Installing an archive into one plugins folder: digest, unpacking, the swap
// with backups and its undo.
#include <gtest/gtest.h>

#include "plugin/plugin_files.h"
#include "plugin/target_install.h"
#include "support/temp_tree.h"
#include "plugin/zip_builder.h"

namespace tavrin::plugin {
namespace {
namespace fs = std::filesystem;
using testing::build_zip;
using testing::plugin_zip;
using tavrin::test::snapshot;
using tavrin::test::TempTree;

class TargetInstallTest : public ::testing::Test {
protected:
    // Makes an install description that is valid for the given bytes, with a matching digest.
    // Tests then change sha256, limits or rename on the result to provoke one failure. The bytes
    // are held in the fixture's member, so they stay alive for the whole test, and a second call
    // replaces them.
    TargetInstall install_of(const std::string& bytes) {
        archive = bytes;
        return TargetInstall{archive, sha256_hex(archive), "1.5.0", {}, {}};
    }
    // A plugins folder with an older plugin and an unrelated one.
    fs::path existing_plugins() {
        // The two old jars have names that the new archive does not use, so files merged into the
        // old folder instead of replacing it would be noticed. The other plugin must come through
        // each install unchanged.
        auto plugins = tree.mkdir("plugins");
        tree.write("plugins/tavrin/lib/tavrin-plugin-1.4.0.jar", "old jar");
        tree.write("plugins/tavrin/lib/removed-in-1.5.jar", "old");
        tree.write("plugins/other/lib/other.jar", "someone else's");
        tree.write("plugins/.tavrin-plugin-version", "1.4.0");
        return plugins;
    }
    // Nothing but the old contents: no staging folder left either.
    void expect_untouched(const fs::path& plugins, const std::map<std::string, std::string>& before) {
        EXPECT_EQ(snapshot(plugins), before);
    }

    TempTree tree;
    std::string archive;
};

TEST_F(TargetInstallTest, UpdateReplacesTheOldFolderAndWritesTheMarker) {
    auto plugins = existing_plugins();
    auto st = install_into_target(plugins, install_of(plugin_zip("tavrin", "app.tavrin.plugin", "1.5.0")));
    ASSERT_TRUE(st) << st.error().text();
    auto after = snapshot(plugins);
    EXPECT_FALSE(after.contains("tavrin/lib/removed-in-1.5.jar"));
    EXPECT_TRUE(after.contains("tavrin/lib/tavrin-plugin-1.5.0.jar"));
    EXPECT_EQ(after.at("other/lib/other.jar"), "someone else's");
    EXPECT_EQ(after.at(".tavrin-plugin-version"), "1.5.0");
    // The snapshot lists folders as well as files, so even an empty staging folder left behind
    // would raise the count.
    EXPECT_EQ(after.size(), 8u) << "no staging folder or backup may stay";
    EXPECT_EQ(installed_plugin_version(plugins), "1.5.0");
}

TEST_F(TargetInstallTest, FreshInstallCreatesThePluginsFolder) {
    auto plugins = tree / "data/JetBrains/IdeaIC2026.1";
    // The folder and its parents do not exist yet. The entry name uses backslashes, which are
    // ordinary characters in a POSIX file name, so they have to be turned into separators for the
    // nested folders below to appear.
    auto st = install_into_target(plugins, install_of(build_zip({{"tavrin\\lib\\tavrin.jar", "jar"}})));
    ASSERT_TRUE(st) << st.error().text();
    // Compares the whole tree, where a folder is listed with empty contents. The marker holds the
    // version from the install description, since this jar is plain text and has none to offer.
    EXPECT_EQ(snapshot(plugins), (std::map<std::string, std::string>{{".tavrin-plugin-version", "1.5.0"},
                                                                      {"tavrin", ""},
                                                                      {"tavrin/lib", ""},
                                                                      {"tavrin/lib/tavrin.jar", "jar"}}));
}

TEST_F(TargetInstallTest, ChecksumMismatchLeavesTheFolderUntouched) {
    auto plugins = existing_plugins();
    auto before = snapshot(plugins);
    auto install = install_of(plugin_zip("tavrin", "app.tavrin.plugin", "1.5.0"));
    // Taken before the digest is replaced, because the error message has to name the real digest
    // of the bytes as well as the expected one.
    std::string actual = install.sha256;
    install.sha256 = std::string(64, 'A');
    auto st = install_into_target(plugins, install);
    ASSERT_FALSE(st);
    // The expected digest is quoted in the letter case it was given in, even though the comparison
    // ignores case.
    EXPECT_EQ(st.error().text(), "checksum_mismatch: expected " + std::string(64, 'A') + ", got " + actual);
    expect_untouched(plugins, before);

    // The digest is compared without regard to letter case.
    for (auto& c : actual) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The same archive and the same folder now succeed, so the refusal above came from the digest
    // alone and left nothing that blocks a second try.
    install.sha256 = actual;
    EXPECT_TRUE(install_into_target(plugins, install));
}

TEST_F(TargetInstallTest, UnsafeAndBadArchivesChangeNothing) {
    // A bad name refuses the whole archive, even when a good entry comes before it as in the first
    // row. The message quotes the name as stored, with its backslashes. An entry that names only
    // the folder itself adds nothing, so it counts as an empty archive.
    struct Case {
        const char* name;
        std::string zip;
        std::string error;
    } cases[] = {
        {"parent part", build_zip({{"tavrin/a.txt", "a"}, {"../x", "evil"}}), "unsafe path in plugin zip: ../x"},
        {"parent part behind backslashes", build_zip({{"tavrin\\..\\..\\x", "evil"}}),
         "unsafe path in plugin zip: tavrin\\..\\..\\x"},
        {"absolute name", build_zip({{"/etc/evil", "evil"}}), "unsafe path in plugin zip: /etc/evil"},
        {"absolute name with backslash", build_zip({{"\\etc\\evil", "evil"}}), "unsafe path in plugin zip: \\etc\\evil"},
        {"drive", build_zip({{"C:/evil", "evil"}}), "unsafe path in plugin zip: C:/evil"},
        {"no entries", testing::empty_zip(), "empty plugin zip"},
        {"only folders named '.'", build_zip({{"./", ""}}), "empty plugin zip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row has its own tree, so a file that slipped out in one row cannot be blamed on
        // another.
        TempTree fresh;
        fresh.write("plugins/tavrin/lib/old.jar", "old");
        auto before = snapshot(fresh / "plugins");
        auto st = install_into_target(fresh / "plugins", install_of(c.zip));
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().text(), c.error);
        EXPECT_EQ(snapshot(fresh / "plugins"), before);
        // The snapshot covers only the plugins folder. Seen from there, "../x" and
        // "tavrin\..\..\x" both lead to this place one level above, so it has to be checked
        // separately.
        EXPECT_FALSE(fs::exists(fresh / "x"));
    }
}

TEST_F(TargetInstallTest, UnpackedSizeAndEntryCountAreCapped) {
    auto plugins = existing_plugins();
    auto before = snapshot(plugins);
    // One entry of 1,048,576 equal bytes, which is twice the cap of 524,288 set on the next line.
    auto install = install_of(build_zip({{"tavrin/big.bin", std::string(1 << 20, 'z')}}));
    install.limits.max_unpacked_bytes = 512 * 1024;  // the entry is deflated far below this, unpacked above
    auto st = install_into_target(plugins, install);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "plugin zip unpacks to more than the allowed size");
    expect_untouched(plugins, before);

    // Builds a new description, so the size cap from above is gone and only the entry count can
    // refuse it: three entries against a limit of two.
    install = install_of(build_zip({{"a", "1"}, {"b", "2"}, {"c", "3"}}));
    install.limits.max_entries = 2;
    EXPECT_FALSE(install_into_target(plugins, install));
    expect_untouched(plugins, before);
}

TEST_F(TargetInstallTest, FailedRenameRestoresTheBackups) {
    auto plugins = existing_plugins();
    // A second old folder is needed, so that one entry is already swapped when the next one fails
    // and the undo has both to restore.
    tree.write("plugins/zeta/old.txt", "old zeta");
    auto before = snapshot(plugins);
    auto install = install_of(build_zip({{"tavrin/lib/new.jar", "new"}, {"zeta/new.txt", "new zeta"}}));
    // The swap of the second entry ("zeta", in name order) fails after its old folder was moved aside.
    int calls = 0;
    // Replacing an old folder takes two renames, old aside and new in. Calls 1 and 2 are for
    // "tavrin" and calls 3 and 4 for "zeta", so call 4 fails with zeta's old folder already moved.
    // Later calls go through, so the undo is not blocked by this hook.
    install.rename = [&calls](const fs::path& from, const fs::path& to, std::error_code& ec) {
        if (++calls == 4) {
            ec = std::make_error_code(std::errc::permission_denied);
            return;
        }
        fs::rename(from, to, ec);
    };
    auto st = install_into_target(plugins, install);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), std::make_error_code(std::errc::permission_denied).message());
    // The snapshot was taken with both old folders in place, so it also proves that the finished
    // swap of "tavrin" was taken back.
    expect_untouched(plugins, before);
}

TEST_F(TargetInstallTest, ABackupThatCannotBePutBackIsKeptAndNamed) {
    auto plugins = existing_plugins();
    tree.write("plugins/zeta/old.txt", "old zeta");
    auto install = install_of(build_zip({{"tavrin/lib/new.jar", "new"}, {"zeta/new.txt", "new zeta"}}));
    // Renames: tavrin aside, tavrin in, zeta aside, zeta in (fails); the undo
    // then puts zeta back and fails to put tavrin back.
    int calls = 0;
    install.rename = [&calls](const fs::path& from, const fs::path& to, std::error_code& ec) {
        if (++calls == 4 || calls == 6) {
            ec = std::make_error_code(std::errc::permission_denied);
            return;
        }
        fs::rename(from, to, ec);
    };
    auto st = install_into_target(plugins, install);
    ASSERT_FALSE(st);
    const std::string denied = std::make_error_code(std::errc::permission_denied).message();
    const std::string text = st.error().text();
    const std::string kept = "; the previous plugin could not be put back and is kept in ";
    ASSERT_EQ(text.find(denied + kept), 0u) << text;
    const fs::path staging = text.substr(denied.size() + kept.size());
    EXPECT_EQ(staging.parent_path(), plugins);
    EXPECT_TRUE(staging.filename().string().starts_with(".tavrin-staging-")) << staging;

    auto after = snapshot(plugins);
    const std::string backup = staging.filename().string() + "/.old-0/lib/";
    EXPECT_EQ(after.at(backup + "tavrin-plugin-1.4.0.jar"), "old jar") << "the only copy of the old plugin";
    EXPECT_EQ(after.at(backup + "removed-in-1.5.jar"), "old");
    EXPECT_EQ(after.at("zeta/old.txt"), "old zeta") << "what could be put back was";
    EXPECT_FALSE(after.contains("tavrin/lib/new.jar")) << "the half-done swap is undone";
    EXPECT_EQ(after.at("other/lib/other.jar"), "someone else's");
}

TEST_F(TargetInstallTest, AMarkerThatCannotBeWrittenNamesTheFileAndTheReason) {
    auto plugins = tree.mkdir("data/JetBrains/IdeaIC2026.1");
    tree.mkdir("data/JetBrains/IdeaIC2026.1/.tavrin-plugin-version");  // a folder where the file goes
    auto st = install_into_target(plugins, install_of(build_zip({{"tavrin/lib/tavrin.jar", "jar"}})));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(),
              "cannot create .tavrin-plugin-version: " + std::make_error_code(std::errc::is_a_directory).message());
    EXPECT_EQ(st.error().text().find(tree.root().string()), std::string::npos) << "no path under the home folder";
    EXPECT_EQ(snapshot(plugins).at("tavrin/lib/tavrin.jar"), "jar") << "the new plugin stays";
}

}  // namespace
}  // namespace tavrin::plugin
