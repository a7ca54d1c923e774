/*
 * Works out from the files on disk which version of the plugin a plugins folder holds.
 * installed_version first asks installed_plugin_version, which opens the jars that find_plugin_jar
 * lists until one gives a version, and turns to the marker file when none does. Folders, archives
 * and markers that cannot be read count as absent, so callers get an empty result and no error
 * text.
 */
#include "plugin/plugin_files.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <system_error>

#include "lib/core/text.h"
#include "lib/core/utf8.h"
#include "plugin/zip_archive.h"

namespace tavrin::plugin {
namespace fs = std::filesystem;
namespace {

// A plugin.xml or a marker larger than this is not ours.
constexpr std::size_t kDescriptorLimit = 1 << 20;

// A missing folder gives an empty list; an error midway ends the walk and keeps the entries
// gathered so far.
std::vector<fs::path> list_entries(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        out.push_back(it->path());
    }
    return out;
}

std::string lower(std::string text) {
    // Taking unsigned char matters: std::tolower is undefined for the negative values a signed
    // char holds for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::optional<std::string> version_in_archive(const fs::path& jar) {
    auto archive = ZipArchive::open_file(jar);
    if (!archive) return std::nullopt;
    auto xml = archive->read_entry("META-INF/plugin.xml", kDescriptorLimit);
    if (!xml || !is_valid_utf8(*xml)) return std::nullopt;
    // A missing id also compares unequal, so a jar that matches by file name alone is passed over.
    if (xml_element_text(*xml, "id") != kPluginId) return std::nullopt;
    return xml_element_text(*xml, "version");
}

std::optional<std::string> read_marker(const fs::path& plugins) {
    std::ifstream in(plugins / kVersionMarker, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    char chunk[4096];
    // The last read comes up short and sets the fail bit, so gcount decides whether there is data
    // to keep.
    while (in.read(chunk, sizeof chunk).gcount() > 0) {
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
        if (text.size() > kDescriptorLimit) return std::nullopt;
    }
    if (in.bad() || !is_valid_utf8(text)) return std::nullopt;
    std::string trimmed = trim_unicode(text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

}  // namespace

std::vector<fs::path> find_plugin_jar(const fs::path& plugins) {
    std::vector<fs::path> found;
    for (const auto& entry : list_entries(plugins)) {
        std::error_code ec;
        fs::directory_iterator it(entry / "lib", ec);
        // Plain files and folders without "lib" fail to open here and are skipped.
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            // The lossy text serves the comparison alone; the path stored keeps its original
            // bytes.
            std::string name = lower(utf8_lossy(it->path().filename().string()));
            if (name.find("tavrin") != std::string::npos && name.ends_with(".jar")) found.push_back(it->path());
        }
    }
    return found;
}

bool has_plugin_jar(const fs::path& plugins) { return !find_plugin_jar(plugins).empty(); }

std::optional<std::string> installed_plugin_version(const fs::path& plugins) {
    for (const auto& jar : find_plugin_jar(plugins)) {
        if (auto version = version_in_archive(jar)) return version;
    }
    return std::nullopt;
}

std::optional<std::string> xml_element_text(std::string_view xml, std::string_view name) {
    // The ">" is part of the pattern, so looking for "id" does not stop at "<idea-version".
    std::string open = "<" + std::string(name) + ">";
    std::string close = "</" + std::string(name) + ">";
    auto start = xml.find(open);
    if (start == std::string_view::npos) return std::nullopt;
    start += open.size();
    auto end = xml.find(close, start);
    if (end == std::string_view::npos) return std::nullopt;
    std::string text = trim_unicode(xml.substr(start, end - start));
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<std::string> installed_version(const fs::path& plugins) {
    if (auto version = installed_plugin_version(plugins)) return version;
    // A marker can outlive the plugin's folder, so without a jar it must not count as an installed
    // version.
    if (has_plugin_jar(plugins)) return read_marker(plugins);
    return std::nullopt;
}

}  // namespace tavrin::plugin
