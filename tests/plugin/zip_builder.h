// Zip archives built in the test with libzip, as bytes.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tavrin::plugin::testing {

struct ZipEntry {
    std::string name;  // a name ending in "/" is a folder
    std::string data;
};

// The archive holding these entries in this order.
std::string build_zip(const std::vector<ZipEntry>& entries);

// An archive with no entries (only the end-of-directory record).
std::string empty_zip();

// A plugin archive as IntelliJ lays it out: <folder>/lib/<jar> holding
// META-INF/plugin.xml with this id and version.
std::string plugin_jar(const std::string& id, const std::string& version);
std::string plugin_zip(const std::string& folder, const std::string& id, const std::string& version);

}  // namespace tavrin::plugin::testing
