#include "livekit/ffi_library.h"

#include <gtest/gtest.h>

#include "support/temp_tree.h"

namespace tavrin::livekit::ffi {
namespace {

namespace fs = std::filesystem;
using Dirs = std::vector<fs::path>;

// Where the room library is looked for: an installed copy only in its own
// library folder (a folder elsewhere may be writable by others), the build's
// folder only for a program run inside the build.
TEST(FfiLibraryDirs, InstalledCopiesSearchOnlyTheirOwnFolders) {
    const fs::path build = "/home/dev/tavrin/build";
    const fs::path sdk = "/home/dev/tavrin/build/livekit";
    const struct {
        const char* name;
        fs::path executable;
        Dirs expected;
    } cases[] = {
        {"installed", "/opt/tavrin/bin/tavrin-desktop", {"/opt/tavrin/lib/tavrin-desktop/livekit"}},
        {"installed inside the build folder", "/home/dev/tavrin/build/stage/bin/tavrin-desktop",
         {"/home/dev/tavrin/build/stage/lib/tavrin-desktop/livekit"}},
        {"run in place", "/home/dev/tavrin/build/src/app/tavrin-desktop",
         {"/home/dev/tavrin/build/src/app/livekit", sdk}},
        {"a test of the build", "/home/dev/tavrin/build/tests/livekit/livekit_room_test",
         {"/home/dev/tavrin/build/tests/livekit/livekit", sdk}},
        {"copied elsewhere", "/home/dev/copy/tavrin-desktop", {"/home/dev/copy/livekit"}},
        {"a neighbour of the build folder", "/home/dev/tavrin/build-old/tavrin-desktop",
         {"/home/dev/tavrin/build-old/livekit"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(library_dirs_for(c.executable, build, sdk), c.expected);
        EXPECT_EQ(library_dirs_for(c.executable, build.string() + "/", sdk), c.expected);
    }
}

TEST(FfiLibraryDirs, AnInstalledCopyWithoutItsLibraryNamesOnlyItsOwnFolder) {
    test::TempTree tree;
    tree.write("prefix/bin/tavrin-desktop", "program");
    auto loaded = load_library(library_dirs_for(tree / "prefix/bin/tavrin-desktop", tree.root(), tree / "sdk"));
    ASSERT_FALSE(loaded.ok());
    const std::string text = loaded.error().text();
    EXPECT_NE(text.find("LiveKit SDK not found"), std::string::npos) << text;
    EXPECT_NE(text.find((tree / "prefix/lib/tavrin-desktop/livekit").string()), std::string::npos) << text;
    EXPECT_EQ(text.find((tree / "sdk").string()), std::string::npos) << text;
}

}  // namespace
}  // namespace tavrin::livekit::ffi
