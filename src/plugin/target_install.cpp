#include "plugin/target_install.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <utility>
#include <vector>

#include "lib/core/hex.h"
#include "plugin/plugin_files.h"
#include "plugin/zip_archive.h"

namespace tavrin::plugin {
namespace fs = std::filesystem;
namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Lies inside the plugins folder so that the later moves normally stay on one file system, where a
// rename is enough. The process id and the time in nanoseconds keep the names of separate installs
// apart.
fs::path staging_folder(const fs::path& plugins) {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 would give a negative count; it becomes 0.
    auto ns = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
    return plugins / (".tavrin-staging-" + std::to_string(getpid()) + "-" + std::to_string(ns));
}

// Removes the staging folder (backups included) however the install ends,
// unless it holds the only copy of a plugin that could not be put back.
class StagingGuard {
public:
    explicit StagingGuard(fs::path folder) : folder_(std::move(folder)) {}
    ~StagingGuard() {
        if (kept_) return;
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    StagingGuard(const StagingGuard&) = delete;
    StagingGuard& operator=(const StagingGuard&) = delete;

    void keep() { kept_ = true; }

private:
    fs::path folder_;
    bool kept_ = false;
};

// Errors name the file, not its folder (which lies under the user's home),
// and carry the system's reason.
Result<void> write_file(const fs::path& file, std::string_view data) {
    const std::string name = file.filename().string();
    auto failed = [&](const char* what) {
        return Error(std::string(what) + " " + name + ": " + std::error_code(errno, std::system_category()).message());
    };
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return failed("cannot create");
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            auto error = failed("cannot write");
            ::close(fd);
            return error;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0) return failed("cannot write");
    return {};
}

// `budget` is what the whole archive may still unpack to; it is passed by reference and shrinks
// from entry to entry.
Result<void> unpack_entry(const ZipArchive& archive, std::uint64_t index, const fs::path& place,
                          std::uint64_t& budget) {
    std::error_code ec;
    // A zip may list a file without an entry for its folder.
    fs::create_directories(place.parent_path(), ec);
    if (ec) return Error(ec.message());
    std::ofstream out(place, std::ios::binary | std::ios::trunc);
    if (!out) return Error("cannot create " + place.filename().string());
    auto copied = archive.stream_entry(index, [&](std::string_view chunk) -> Result<void> {
        // Compared before subtracting, since the unsigned budget would wrap around. With 100 bytes
        // left, a chunk of 60 leaves 40, and a next chunk of 50 fails before it is written.
        if (chunk.size() > budget) return Error("plugin zip unpacks to more than the allowed size");
        budget -= chunk.size();
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        if (!out) return Error("cannot write " + place.filename().string());
        return {};
    });
    if (!copied) return copied;
    out.close();
    if (!out) return Error("cannot write " + place.filename().string());
    return {};
}

struct Swap {
    std::vector<std::pair<fs::path, fs::path>> backups;  // (backup, original place)
    std::vector<fs::path> installed;
};

// Puts back what was there before, as far as the file system lets it; false
// when a backup could not be moved back (it then is the only copy left).
bool undo(const Swap& swap, const RenameFn& rename) {
    for (auto it = swap.installed.rbegin(); it != swap.installed.rend(); ++it) {
        std::error_code ec;
        fs::remove_all(*it, ec);
    }
    bool restored = true;
    for (auto it = swap.backups.rbegin(); it != swap.backups.rend(); ++it) {
        std::error_code ec;
        rename(it->first, it->second, ec);
        if (ec) restored = false;
    }
    return restored;
}

std::vector<std::string> top_level_names(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // The caller reports an empty list as "empty plugin zip".
    if (ec) return names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        names.push_back(it->path().filename().string());
    }
    // A fixed order, so the backups' names do not depend on the file system.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        // The high half comes first: byte 0xAF gives "a", then "f".
        out += kLowerHexDigits[digest[i] >> 4];
        out += kLowerHexDigits[digest[i] & 0xF];
    }
    return out;
}

std::optional<fs::path> safe_entry_path(std::string_view name) {
    std::string normal(name);
    // On Linux "\" is an ordinary character in a name, so without this "a\..\b" would be one part
    // and its ".." would go unnoticed.
    std::replace(normal.begin(), normal.end(), '\\', '/');
    fs::path path(normal);
    if (normal.empty() || path.has_root_name() || path.has_root_directory()) return std::nullopt;
    bool first = true;
    for (const auto& part : path) {
        std::string text = part.string();
        if (text == "..") return std::nullopt;
        // A drive ("C:") only means something on Windows, but such a name is never ours.
        if (first && text.find(':') != std::string::npos) return std::nullopt;
        first = false;
    }
    return path;
}

Result<void> unpack_plugin_zip(std::string_view bytes, const fs::path& into, const UnpackLimits& limits) {
    auto archive = ZipArchive::open_memory(bytes);
    if (!archive) return archive.error();
    // Checked before the first entry is written.
    if (archive->entry_count() > limits.max_entries) return Error("plugin zip has too many entries");
    std::uint64_t budget = limits.max_unpacked_bytes;
    for (std::uint64_t i = 0; i < archive->entry_count(); ++i) {
        auto name = archive->entry_name(i);
        if (!name) return name.error();
        auto relative = safe_entry_path(*name);
        // One bad name ends the whole unpacking. Entries already written stay in `into`, and the
        // caller has to remove them.
        if (!relative) return Error("unsafe path in plugin zip: " + *name);
        fs::path place = into / *relative;
        // Tested on the name as stored in the zip, so both kinds of separator mark a folder.
        if (name->ends_with('/') || name->ends_with('\\')) {
            std::error_code ec;
            fs::create_directories(place, ec);
            if (ec) return Error(ec.message());
            continue;
        }
        if (auto st = unpack_entry(*archive, i, place, budget); !st) return st;
    }
    return {};
}

Result<void> install_into_target(const fs::path& plugins, const TargetInstall& install) {
    RenameFn rename = install.rename ? install.rename
                                     : RenameFn([](const fs::path& from, const fs::path& to, std::error_code& ec) {
                                           fs::rename(from, to, ec);
                                       });
    std::string actual = sha256_hex(install.archive);
    if (actual != lower(install.sha256)) {
        return Error("checksum_mismatch: expected " + install.sha256 + ", got " + actual);
    }
    std::error_code ec;
    fs::create_directories(plugins, ec);
    if (ec) return Error(ec.message());

    fs::path staging = staging_folder(plugins);
    fs::create_directories(staging, ec);
    StagingGuard cleanup(staging);
    if (ec) return Error(ec.message());

    if (auto st = unpack_plugin_zip(install.archive, staging, install.limits); !st) return st;
    auto names = top_level_names(staging);
    if (names.empty()) return Error("empty plugin zip");

    Swap swap;
    // A failed swap is undone; the staging folder stays when the undo could
    // not move an old folder back, so the student's plugin is not lost.
    auto failed_swap = [&](const std::error_code& error) -> Result<void> {
        if (undo(swap, rename)) return Error(error.message());
        cleanup.keep();
        return Error(error.message() + "; the previous plugin could not be put back and is kept in " +
                     staging.string());
    };
    for (std::size_t k = 0; k < names.size(); ++k) {
        fs::path place = plugins / names[k];
        std::error_code probe;
        // A link at the place (even a dangling one) is moved aside like anything else.
        if (fs::exists(fs::symlink_status(place, probe))) {
            fs::path backup = staging / (".old-" + std::to_string(k));
            rename(place, backup, ec);
            if (ec) return failed_swap(ec);
            swap.backups.emplace_back(backup, place);
        }
        rename(staging / names[k], place, ec);
        if (ec) return failed_swap(ec);
        swap.installed.push_back(place);
    }

    // The new plugin stays even when the marker cannot be written: the status reads the archive itself.
    if (auto st = write_file(plugins / kVersionMarker, install.version); !st) return st;
    return {};
}

}  // namespace tavrin::plugin
