/*
 * Works out the configuration folder from the environment and, when a file path is asked for,
 * creates that folder first. config_dir() only computes a path; config_file() builds on it and
 * touches the disk.
 */
#include "lib/settings/config_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "lib/settings/env.h"

namespace tavrin {
namespace fs = std::filesystem;
namespace {

Error os_error(const std::string& what, int err) { return Error(what + ": " + std::strerror(err)); }

// mkdir -p with 0700 for every folder this call creates.
Status create_private_dirs(const fs::path& dir) {
    fs::path partial;
    for (const auto& part : dir) {
        partial /= part;
        // The root needs no mkdir: for "/home/u" the calls are "/home", then "/home/u".
        if (partial.empty() || partial == partial.root_path()) continue;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return os_error(partial.string(), errno);
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return os_error(dir.string(), errno);
    // mkdir reports EEXIST for a plain file too, so the type is checked here.
    if (!S_ISDIR(st.st_mode)) return Error(dir.string() + ": not a folder");
    return {};
}

}  // namespace

Result<fs::path> config_dir() {
    // An empty value is no folder at all: it counts as unset.
    if (auto v = env_var("TAVRIN_DESKTOP_CONFIG_DIR"); v && !v->empty()) return fs::path(*v);
    fs::path base;
    // A relative value is passed over and HOME is tried next.
    if (auto xdg = env_var("XDG_CONFIG_HOME"); xdg && !xdg->empty() && fs::path(*xdg).is_absolute()) {
        base = *xdg;
    } else if (auto home = env_var("HOME"); home && !home->empty()) {
        base = fs::path(*home) / ".config";
    } else {
        return Error("no platform config dir available");
    }
    return base / "tavrin-desktop";
}

Result<fs::path> config_file(std::string_view name) {
    auto dir = config_dir();
    if (!dir) return dir.error();
    if (auto st = create_private_dirs(*dir); !st) {
        return Error("failed to create config dir " + dir->string(), st.error());
    }
    // Only the folder is created; the file itself may not exist yet.
    return *dir / name;
}

}  // namespace tavrin
