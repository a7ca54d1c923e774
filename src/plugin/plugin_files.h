// What an IDE's plugins folder says about our plugin: its archives, the
// version inside them and the version marker the installer writes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::plugin {

inline constexpr std::string_view kPluginId = "app.tavrin.plugin";
inline constexpr std::string_view kVersionMarker = ".tavrin-plugin-version";

// "<plugins>/<any>/lib/*tavrin*.jar" (name compared in lower case), in listing order.
std::vector<std::filesystem::path> find_plugin_jar(const std::filesystem::path& plugins);
bool has_plugin_jar(const std::filesystem::path& plugins);

// The version in the first archive whose META-INF/plugin.xml has our id.
std::optional<std::string> installed_plugin_version(const std::filesystem::path& plugins);

// The trimmed text between the first "<name>" and the "</name>" after it;
// none when a tag is missing or the text is empty.
std::optional<std::string> xml_element_text(std::string_view xml, std::string_view name);

// The version shown for an IDE: from the archive, else (only when some
// archive of ours is there) from the version marker.
std::optional<std::string> installed_version(const std::filesystem::path& plugins);

}  // namespace tavrin::plugin
