// A scratch folder for file-system tests, removed at the end.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "support/child_process.h"

namespace tavrin::test {

// Owns one folder with a unique name. Copying is deleted because the first copy to be destroyed
// would remove the folder under the other.
class TempTree {
public:
    TempTree() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-test-XXXXXX").string();
        // mkdtemp replaces the X's in place, so `pattern` then holds the real name. On failure
        // root_ stays empty.
        if (::mkdtemp(pattern.data())) root_ = pattern;
    }
    ~TempTree() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        if (!root_.empty()) std::filesystem::remove_all(root_, ec);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::filesystem::path& root() const { return root_; }
    // The argument must not start with a slash: joining an absolute path drops root_ and would
    // lead outside the tree.
    std::filesystem::path operator/(const std::string& relative) const { return root_ / relative; }

    std::filesystem::path mkdir(const std::string& relative) const {
        std::filesystem::create_directories(root_ / relative);
        return root_ / relative;
    }
    std::filesystem::path write(const std::string& relative, const std::string& content) const {
        auto file = root_ / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        return file;
    }

private:
    std::filesystem::path root_;
};

// Unlike TempTree::write, this creates no parent folders, so the folder must already exist.
inline void write_file(const std::filesystem::path& file, const std::string& content) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

// Every path under `root`, relative, with file contents ("" for folders).
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
    // Sorted by path, so two snapshots can be compared directly. A folder `a` with a file `b.txt`
    // holding "hi" gives {"a": "", "a/b.txt": "hi"}; an empty file looks the same as a folder.
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        out[std::filesystem::relative(e.path(), root).string()] = e.is_regular_file() ? read_file(e.path()) : "";
    }
    return out;
}

}  // namespace tavrin::test
