#include "platform/linux/update_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

#include "lib/core/text.h"

namespace tavrin::platform {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kExecutable = "bin/tavrin-desktop";
constexpr std::string_view kLibFolder = "lib/tavrin-desktop";
constexpr std::size_t kChunk = 64 * 1024;

struct ReadDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};

// Owns one descriptor, so the early returns in write_entry() close it. Copies are deleted because
// two owners would close the same number twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now, reporting what close says.
    int close() {
        int rc = ::close(fd_);
        // Cleared even when close fails: Linux has normally released the number by then, and a
        // second close could hit a descriptor opened since.
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

std::string shown(std::string_view name) {
    std::string out;
    // Control characters become '?', so a name cannot break up the message. The cast keeps UTF-8
    // bytes from 0x80 up from counting as negative and so as below 0x20.
    for (char c : name) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    return "\"" + truncate_with_ellipsis(out, 200) + "\"";
}

Error os_error(const std::string& what, int err) {
    return Error(what + ": " + std::system_category().message(err));
}

Error archive_failure(archive* a, std::string_view what) {
    const char* text = archive_error_string(a);
    return Error("the update archive cannot be read (" + std::string(what) + ")" +
                 (text ? std::string(": ") + text : std::string()));
}

// `relative` below `root`, each folder made 0755 whatever the umask (the
// staged folders become the installed ones).
Status make_folder(const fs::path& root, const fs::path& relative) {
    fs::path folder = root;
    // Walks down one part at a time: "lib/tavrin-desktop/a" makes or checks three folders. An
    // empty path does nothing, and `root` itself must already exist.
    for (const auto& part : relative) {
        folder /= part;
        // An existing folder is normal, as many entries share parents; the lstat below settles
        // what is really there.
        if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
            return os_error("cannot create " + folder.string(), errno);
        }
        struct stat st {};
        // lstat does not follow links, so a symbolic link in a folder's place is refused like a
        // plain file.
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            return Error("the update archive needs " + folder.string() + " as a folder");
        }
        if (::chmod(folder.c_str(), 0755) != 0) return os_error("cannot set the mode of " + folder.string(), errno);
    }
    return {};
}

enum class Kind { Folder, File };

// Where an entry may go: the executable, or anything under the library folder.
Result<Kind> allowed_kind(const std::string& name, bool is_folder) {
    if (name == "bin" || name == "lib" || name == kLibFolder) {
        if (!is_folder) return Error("the update archive holds " + shown(name) + " as a file where a folder belongs");
        return Kind::Folder;
    }
    if (name == kExecutable) {
        if (is_folder) return Error("the update archive holds " + shown(name) + " as a folder, not the program");
        return Kind::File;
    }
    // The added slash matters: without it "lib/tavrin-desktop-old/x" would pass as well.
    if (name.starts_with(std::string(kLibFolder) + "/")) return is_folder ? Kind::Folder : Kind::File;
    return Error("the update archive holds " + shown(name) + ", outside bin/tavrin-desktop and lib/tavrin-desktop/");
}

Status write_entry(archive* a, const fs::path& into, const std::string& name, mode_t mode, std::uint64_t& total,
                   const UpdateArchiveLimits& limits) {
    // An archive may list a file without listing its parent folders first.
    if (auto st = make_folder(into, fs::path(name).parent_path()); !st) return st;
    const fs::path place = into / name;
    // O_EXCL: a name that comes twice is refused rather than overwritten.
    Fd fd(::open(place.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        if (errno == EEXIST) return Error("the update archive holds " + shown(name) + " twice");
        return os_error("cannot create " + place.string(), errno);
    }
    std::uint64_t size = 0;
    auto buffer = std::make_unique<char[]>(kChunk);
    for (;;) {
        const la_ssize_t n = archive_read_data(a, buffer.get(), kChunk);
        if (n < 0) return archive_failure(a, shown(name));
        if (n == 0) break;
        const auto count = static_cast<std::uint64_t>(n);
        size += count;
        total += count;
        // Both limits count the bytes really unpacked, whatever the header declares, and are
        // tested before the chunk is written. A size exactly at the limit passes.
        if (size > limits.max_entry_bytes) return Error("the update archive's entry " + shown(name) + " is too large");
        if (total > limits.max_total_bytes) return Error("the update archive unpacks to more than the allowed size");
        const char* p = buffer.get();
        std::size_t left = static_cast<std::size_t>(n);
        // write may take fewer bytes than offered, so the loop goes on from where it stopped and
        // retries a call interrupted by a signal.
        while (left > 0) {
            const ssize_t w = ::write(fd.get(), p, left);
            if (w < 0) {
                if (errno == EINTR) continue;
                return os_error("cannot write " + place.string(), errno);
            }
            p += w;
            left -= static_cast<std::size_t>(w);
        }
    }
    // The file stays 0600 until its content is complete; fchmod then sets the exact mode, which
    // the umask does not alter.
    if (::fchmod(fd.get(), mode) != 0) return os_error("cannot set the mode of " + place.string(), errno);
    // On disk before the swap: a crash right after it must not leave a half-written program.
    if (::fsync(fd.get()) != 0) return os_error("cannot flush " + place.string(), errno);
    // Closed by hand because close can still report a write error, which the destructor would
    // drop.
    if (fd.close() != 0) return os_error("cannot write " + place.string(), errno);
    return {};
}

}  // namespace

std::optional<std::string> normalised_entry_name(std::string_view name) {
    std::string text(name);
    // Backslashes are turned first, so that a ".." between them is found by the split below.
    std::replace(text.begin(), text.end(), '\\', '/');
    if (text.empty() || text.front() == '/') return std::nullopt;
    std::string out;
    std::string_view rest = text;
    while (!rest.empty()) {
        auto slash = rest.find('/');
        auto part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        // Refused even where it would stay inside the folder, as in "lib/../bin"; nothing is
        // resolved.
        if (part == "..") return std::nullopt;
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

namespace {

using Reader = std::unique_ptr<archive, ReadDeleter>;

Result<Reader> gzip_tar_reader() {
    Reader a(archive_read_new());
    if (!a) return Error("cannot start reading the update archive");
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    return a;
}

// The entries of an opened archive, whatever it is read from.
Status unpack_entries(archive* a, const fs::path& into, const UpdateArchiveLimits& limits) {
    std::uint64_t entries = 0;
    std::uint64_t total = 0;
    bool have_executable = false;
    for (;;) {
        archive_entry* entry = nullptr;
        const int rc = archive_read_next_header(a, &entry);
        if (rc == ARCHIVE_EOF) break;
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return archive_failure(a, "entry header");
        if (++entries > limits.max_entries) return Error("the update archive has too many entries");

        const char* raw_name = archive_entry_pathname(entry);
        if (!raw_name) return Error("the update archive holds an entry without a name");
        auto name = normalised_entry_name(raw_name);
        if (!name) return Error("the update archive holds an unsafe name " + shown(raw_name));
        if (archive_entry_hardlink(entry)) return Error("the update archive holds a hard link " + shown(raw_name));
        const auto type = archive_entry_filetype(entry);
        if (type == AE_IFLNK) return Error("the update archive holds a symbolic link " + shown(raw_name));
        if (type != AE_IFREG && type != AE_IFDIR) {
            return Error("the update archive holds a special file " + shown(raw_name));
        }
        const bool is_folder = type == AE_IFDIR;
        if (name->empty()) {
            if (!is_folder) return Error("the update archive holds an unsafe name " + shown(raw_name));
            continue;  // the archive's own root, "./"
        }
        auto kind = allowed_kind(*name, is_folder);
        if (!kind) return kind.error();
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0 &&
            static_cast<std::uint64_t>(archive_entry_size(entry)) > limits.max_entry_bytes) {
            return Error("the update archive's entry " + shown(*name) + " is too large");
        }

        if (*kind == Kind::Folder) {
            if (auto st = make_folder(into, *name); !st) return st;
            continue;
        }
        // Only the executable bit survives: no setuid, no group or world writes.
        const bool executable = *name == kExecutable || (archive_entry_perm(entry) & 0111) != 0;
        if (auto st = write_entry(a, into, *name, executable ? 0755 : 0644, total, limits); !st) return st;
        if (*name == kExecutable) have_executable = true;
    }

    if (!have_executable) return Error("the update archive holds no bin/tavrin-desktop");
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(into / kLibFolder, ec))) {
        return Error("the update archive holds nothing under lib/tavrin-desktop/");
    }
    return {};
}

}  // namespace

Status unpack_update_archive(std::string_view tar_gz, const fs::path& into, const UpdateArchiveLimits& limits) {
    auto a = gzip_tar_reader();
    if (!a) return a.error();
    if (archive_read_open_memory(a->get(), tar_gz.data(), tar_gz.size()) != ARCHIVE_OK) {
        return archive_failure(a->get(), "not a gzip tar archive");
    }
    return unpack_entries(a->get(), into, limits);
}

Status unpack_update_archive_file(int fd, const fs::path& into, const UpdateArchiveLimits& limits) {
    if (::lseek(fd, 0, SEEK_SET) != 0) return os_error("cannot read the downloaded update", errno);
    auto a = gzip_tar_reader();
    if (!a) return a.error();
    if (archive_read_open_fd(a->get(), fd, kChunk) != ARCHIVE_OK) {
        return archive_failure(a->get(), "not a gzip tar archive");
    }
    return unpack_entries(a->get(), into, limits);
}

}  // namespace tavrin::platform
