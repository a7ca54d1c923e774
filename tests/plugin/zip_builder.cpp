/*
 * Turns lists of entries into zip archives held as byte strings. libzip writes to a file in a
 * fresh temporary directory, which is read back and then deleted. The plugin layouts are entry
 * lists for that one routine, and a finished jar goes into the plugin archive as plain entry data,
 * a zip inside a zip.
 */
#include "plugin/zip_builder.h"

#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tavrin::plugin::testing {

std::string build_zip(const std::vector<ZipEntry>& entries) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-zip-XXXXXX").string();
    // mkdtemp replaces the X's in place, so from here on pattern is the real directory name, which
    // remove_all needs at the end.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    std::filesystem::path file = std::filesystem::path(pattern) / "out.zip";
    int code = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive) throw std::runtime_error("zip_open failed");
    for (const auto& e : entries) {
        if (!e.name.empty() && e.name.back() == '/') {
            zip_dir_add(archive, e.name.c_str(), ZIP_FL_ENC_UTF_8);
            continue;
        }
        // The 0 leaves the buffer with the caller. libzip reads it only in zip_close, so the
        // entries must stay alive and unchanged until then.
        zip_source_t* source = zip_source_buffer(archive, e.data.data(), e.data.size(), 0);
        // A successful add hands the source to the archive, so only the failure path frees it. A
        // repeated name replaces the earlier entry.
        if (!source || zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
            zip_source_free(source);
            zip_discard(archive);
            throw std::runtime_error("zip_file_add failed for " + e.name);
        }
    }
    if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
    std::ifstream in(file, std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    std::filesystem::remove_all(pattern);
    return bytes;
}

// Built by hand because libzip writes no file for an archive without entries: 4 signature bytes
// and 18 zeros give the 22 bytes of the record.
std::string empty_zip() { return std::string("PK\x05\x06", 4) + std::string(18, '\0'); }

std::string plugin_jar(const std::string& id, const std::string& version) {
    // The blanks around the id make a reader trim it before comparing.
    return build_zip({{"META-INF/plugin.xml",
                       "<idea-plugin>\n  <id> " + id + " </id>\n  <name>Tavrin</name>\n  <version>" + version +
                           "</version>\n</idea-plugin>\n"}});
}

std::string plugin_zip(const std::string& folder, const std::string& id, const std::string& version) {
    return build_zip({{folder + "/", ""},
                      {folder + "/lib/", ""},
                      {folder + "/lib/tavrin-plugin-" + version + ".jar", plugin_jar(id, version)},
                      {folder + "/lib/kotlin-stdlib.jar", "not ours"}});
}

}  // namespace tavrin::plugin::testing
