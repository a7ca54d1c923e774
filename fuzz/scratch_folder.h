// A folder for one fuzz run to unpack into, several levels down an empty
// tree of the run's own (in memory when /dev/shm exists: unpackers flush
// every file), removed with the object. `escaped()` names anything that
// appeared in the tree outside the folder. Made afresh each run: the fuzzer
// ends without running static destructors.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "check.h"

namespace fuzz {

class ScratchFolder {
public:
    ScratchFolder() {
        namespace fs = std::filesystem;
        std::error_code ec;
        const fs::path parent = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string name = (parent / "tavrin-fuzz-XXXXXX").string();
        FUZZ_CHECK(::mkdtemp(name.data()) != nullptr, "cannot create the scratch tree");
        root_ = name;
        // Deep enough that a name climbing out with ".." still lands in the tree.
        into_ = root_ / "1" / "2" / "3" / "4" / "5" / "6" / "7" / "8" / "into";
        fs::create_directories(into_, ec);
        FUZZ_CHECK(!ec, "cannot create the scratch folder");
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // An empty folder at first.
    const std::filesystem::path& folder() const { return into_; }

    // The first path in the tree that is neither the folder, nor inside it,
    // nor one of the folders leading to it; empty when there is none.
    std::string escaped() const {
        namespace fs = std::filesystem;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path& p = it->path();
            if (p == into_) {
                it.disable_recursion_pending();
                continue;
            }
            const auto rel = into_.lexically_relative(p);
            if (rel.empty() || *rel.begin() == "..") return p.string();  // not on the way to the folder
        }
        return {};
    }

private:
    std::filesystem::path root_;
    std::filesystem::path into_;
};

// Calls `visit(path, st)` for everything under `folder`, links not followed.
template <class Visit>
void walk(const std::filesystem::path& folder, Visit visit) {
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st {};
        FUZZ_CHECK(::lstat(it->path().c_str(), &st) == 0, "an unpacked entry vanished");
        visit(it->path(), st);
    }
    FUZZ_CHECK(!ec, "the unpacked folder cannot be listed");
}

}  // namespace fuzz
