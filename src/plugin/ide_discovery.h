// Finding the IntelliJ IDEA configurations (2025.3 or newer) of this user and
// the plugins folder of each.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::plugin {

// One IDE configuration found.
struct IdeInstall {
    std::uint32_t major = 0;  // sort keys, not sent
    std::uint32_t minor = 0;
    std::string product;      // "IntelliJIdea" or "IdeaIC"
    std::string ide_version;  // "2025.3"
    std::filesystem::path path;  // the IDE's plugins folder; need not exist

    bool operator==(const IdeInstall&) const = default;
};

// Where one family of IDE configurations lives: the folder whose sub-folders
// are named after the IDEs, and where each IDE keeps its plugins.
struct JetBrainsDir {
    std::filesystem::path configs;  // listed for IDE names
    std::filesystem::path plugins;  // plugins of IDE N: plugins / N / plugins_suffix
    std::string plugins_suffix;     // empty: plugins / N itself

    std::filesystem::path plugins_of(std::string_view ide_name) const;
    bool operator==(const JetBrainsDir&) const = default;
};

// Reads one environment variable: its value when set (empty included).
using EnvLookup = std::function<std::optional<std::string>(const char*)>;

// The process environment.
EnvLookup process_env();

// Zero or one place. With APPDATA set: APPDATA/JetBrains/<name>/plugins. Else
// the IDE's own Linux layout: names under $XDG_CONFIG_HOME/JetBrains (default
// ~/.config), plugins in $XDG_DATA_HOME/JetBrains/<name> (default
// ~/.local/share). Nothing when the home folder is unknown.
std::vector<JetBrainsDir> jetbrains_config_dir(const EnvLookup& env);

// The product and version read from a configuration folder's name
// ("IntelliJIdea2025.3.1" -> IntelliJIdea 2025.3); none for other names.
struct IdeName {
    std::string product;
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
};
std::optional<IdeName> parse_ide_folder_name(std::string_view name);

// Every IDE of 2025.3 or newer under the given places, newest first; IDEs of
// equal versions keep the order they were found in. Unreadable folders and
// entries are skipped.
std::vector<IdeInstall> scan_ide_installs(const std::vector<JetBrainsDir>& places);

}  // namespace tavrin::plugin
