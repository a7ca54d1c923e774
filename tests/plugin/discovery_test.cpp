// Finding IntelliJ IDEA configurations and a running IDE.
#include <gtest/gtest.h>

#include <map>

#include "plugin/ide_discovery.h"
#include "plugin/ide_processes.h"
#include "support/temp_tree.h"

namespace tavrin::plugin {
namespace {
using tavrin::test::TempTree;
namespace fs = std::filesystem;

// Builds an environment lookup from a map, so tests don't touch the real environment. The lambda
// owns the map and can outlive the argument. A missing name gives nullopt and an empty value gives
// an empty string, a difference the APPDATA rows depend on.
EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

// A missing minor number becomes 0 and a third number is dropped, so 2025.3.1 gives 2025 and 3. A
// plus sign before a number is accepted, but a minus, a trailing dot or trailing letters refuse
// the name. 4294967296 is one more than a 32-bit unsigned number can hold.
TEST(IdeFolderName, ProductAndVersionFromTheName) {
    struct Case {
        const char* name;
        std::optional<std::tuple<std::string, std::uint32_t, std::uint32_t>> expected;
    } cases[] = {
        {"IntelliJIdea2025.3", std::tuple{"IntelliJIdea", 2025u, 3u}},
        {"IntelliJIdea2025.3.1", std::tuple{"IntelliJIdea", 2025u, 3u}},
        {"IdeaIC2026", std::tuple{"IdeaIC", 2026u, 0u}},
        {"IdeaIC+2026.+1", std::tuple{"IdeaIC", 2026u, 1u}},
        {"IdeaIC2026.", std::nullopt},
        {"IdeaIC.3", std::nullopt},
        {"IdeaIC2026.1a", std::nullopt},
        {"IdeaIC-2026.1", std::nullopt},
        {"IdeaIC4294967296.1", std::nullopt},
        {"PyCharm2025.3", std::nullopt},
        {"intellijidea2025.3", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = parse_ide_folder_name(c.name);
        // Stops here on a mismatch, because the checks below dereference both optionals.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (!got) continue;
        EXPECT_EQ(got->product, std::get<0>(*c.expected));
        EXPECT_EQ(got->major, std::get<1>(*c.expected));
        EXPECT_EQ(got->minor, std::get<2>(*c.expected));
    }
}

// 2025.3 is the oldest version kept here: 2025.2 and 2024.9 are dropped, and PyCharm is dropped
// whatever its version.
TEST(ScanIdeInstalls, KeepsNewEnoughIdeaFoldersNewestFirst) {
    TempTree tree;
    for (auto name : {"IntelliJIdea2025.2", "IntelliJIdea2025.3", "IdeaIC2026.1", "PyCharm2025.3", "IdeaIC2025.3",
                      "IdeaIC2024.9", "IntelliJIdea2027"}) {
        tree.mkdir("config/JetBrains/" + std::string(name));
    }
    // Would sort first as the newest version if plain files were counted.
    tree.write("config/JetBrains/IntelliJIdea2030.1", "a file, not a configuration");
    // A link to a folder counts as a configuration of its own, with the version taken from the
    // link's name: 2026.2, not 2026.1.
    fs::create_directory_symlink(tree / "config/JetBrains/IdeaIC2026.1", tree / "config/JetBrains/IdeaIC2026.2");

    JetBrainsDir place{tree / "config/JetBrains", tree / "data/JetBrains", ""};
    auto found = scan_ide_installs({place});

    std::vector<std::string> seen;
    for (const auto& ide : found) seen.push_back(ide.product + " " + ide.ide_version);
    // 2025.3 twice: both kept, in the order the folder listed them.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0], "IntelliJIdea 2027.0");
    EXPECT_EQ(seen[1], "IdeaIC 2026.2");
    EXPECT_EQ(seen[2], "IdeaIC 2026.1");
    // The folder is found in the configuration tree, but the path points into the data tree. That
    // tree was not created here, so the path need not exist.
    EXPECT_EQ(found[2].path, tree / "data/JetBrains/IdeaIC2026.1");
    // The order of equal versions depends on the directory listing, so the last two are sorted
    // before comparing.
    std::vector<std::string> last(seen.begin() + 3, seen.end());
    std::sort(last.begin(), last.end());
    EXPECT_EQ(last, (std::vector<std::string>{"IdeaIC 2025.3", "IntelliJIdea 2025.3"}));
}

TEST(ScanIdeInstalls, WindowsLayoutPutsPluginsUnderTheConfigurationAndMissingFoldersGiveNothing) {
    TempTree tree;
    tree.mkdir("AppData/JetBrains/IntelliJIdea2025.3");
    // The missing place comes first to show that it adds nothing and does not stop the scan of the
    // next one.
    auto found = scan_ide_installs(
        {JetBrainsDir{tree / "missing", tree / "missing", "plugins"},
         JetBrainsDir{tree / "AppData/JetBrains", tree / "AppData/JetBrains", "plugins"}});
    ASSERT_EQ(found.size(), 1u);
    // The third member of JetBrainsDir is appended below the version folder; when empty, as in the
    // test above, nothing is added.
    EXPECT_EQ(found[0].path, tree / "AppData/JetBrains/IntelliJIdea2025.3/plugins");
}

// APPDATA takes precedence whenever it is set, even when empty, which leaves the relative path
// "JetBrains". XDG values count only when absolute; otherwise the defaults under HOME are used.
TEST(JetBrainsConfigDir, FromTheEnvironment) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::vector<JetBrainsDir> expected;
    } cases[] = {
        {"Linux defaults under home",
         {{"HOME", "/home/ola"}},
         {{"/home/ola/.config/JetBrains", "/home/ola/.local/share/JetBrains", ""}}},
        {"XDG folders honoured",
         {{"HOME", "/home/ola"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/data"}},
         {{"/cfg/JetBrains", "/data/JetBrains", ""}}},
        {"relative or empty XDG folders ignored",
         {{"HOME", "/home/ola"}, {"XDG_CONFIG_HOME", "cfg"}, {"XDG_DATA_HOME", ""}},
         {{"/home/ola/.config/JetBrains", "/home/ola/.local/share/JetBrains", ""}}},
        {"APPDATA wins",
         {{"HOME", "/home/ola"}, {"APPDATA", "/roaming"}, {"XDG_CONFIG_HOME", "/cfg"}},
         {{"/roaming/JetBrains", "/roaming/JetBrains", "plugins"}}},
        {"empty APPDATA still counts as set", {{"HOME", "/home/ola"}, {"APPDATA", ""}}, {{"JetBrains", "JetBrains", "plugins"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(jetbrains_config_dir(env_of(c.env)), c.expected);
    }
}

// One /proc/<pid> entry: the "exe" link (none when empty) and "cmdline".
void add_process(const TempTree& proc, int pid, const std::string& exe, const std::vector<std::string>& argv) {
    auto dir = proc.mkdir(std::to_string(pid));
    // A symlink's target need not exist, so the tests can name any executable.
    if (!exe.empty()) fs::create_symlink(exe, dir / "exe");
    std::string cmdline;
    // Each argument ends with a NUL byte, the last one included, as in the real file; an empty
    // list gives an empty file.
    for (const auto& a : argv) cmdline += a + '\0';
    proc.write(std::to_string(pid) + "/cmdline", cmdline);
}

TEST(IdeRunning, OrdinaryProcessesAreNotTheIde) {
    TempTree proc;
    add_process(proc, 1, "/usr/lib/systemd/systemd", {"/sbin/init"});
    // The main class must match as a whole argument; here it is only the beginning of one.
    add_process(proc, 40, "/usr/bin/java", {"java", "-jar", "build.jar", "com.intellij.idea.MainX"});
    // The name counts as argv[0], not as a later argument of another program.
    add_process(proc, 41, "/usr/bin/bash", {"bash", "-c", "idea"});
    add_process(proc, 42, "", {});  // a kernel thread: no executable, empty command line
    proc.mkdir("self");
    // Its command line would match, so only the non-numeric folder name keeps it out.
    proc.write("not-a-pid/cmdline", std::string("idea") + '\0');
    EXPECT_FALSE(ide_running_in(proc.root()));
    // A missing process folder means no running IDE, not an error.
    EXPECT_FALSE(ide_running_in(proc / "missing"));
}

// Each row leaves one way to match or tests one form of it. The kernel adds " (deleted)" to the
// exe link once the file is gone, and that row's argv gives no hint. The script row has bash as
// its executable, so argv[0] must decide, and the java row is known only by its main class.
TEST(IdeRunning, FindsTheIdeByItsExecutableArgvOrMainClass) {
    struct Case {
        const char* name;
        std::string exe;
        std::vector<std::string> argv;
    } cases[] = {
        {"native launcher", "/opt/idea-IU/bin/idea", {"/opt/idea-IU/bin/idea"}},
        {"deleted launcher", "/opt/idea/bin/idea64 (deleted)", {"x"}},
        {"script by argv[0]", "/usr/bin/bash", {"/opt/idea/bin/idea.sh"}},
        {"java main class", "/usr/lib/jvm/java-21/bin/java", {"java", "-Xmx2g", "com.intellij.idea.Main"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree proc;
        // An unrelated process sits beside the IDE, so the scan must not decide from one entry
        // that does not match.
        add_process(proc, 7, "/usr/bin/sleep", {"sleep", "1"});
        add_process(proc, 1234, c.exe, c.argv);
        EXPECT_TRUE(ide_running_in(proc.root()));
    }
}

}  // namespace
}  // namespace tavrin::plugin
