#include "platform/linux/update_installer_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "lib/log/log.h"

namespace tavrin::platform {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kProgramName = "tavrin-desktop";

Error os_error(const std::string& what, int err) {
    return Error(what + ": " + std::system_category().message(err));
}

// The install folder when `executable` is <prefix>/bin/tavrin-desktop of an
// installed copy with <prefix>/lib/tavrin-desktop beside it.
Result<fs::path> install_prefix(const fs::path& executable) {
    const fs::path bin = executable.parent_path();
    const fs::path prefix = bin.parent_path();
    std::error_code ec;
    const bool installed = executable.filename() == kProgramName && bin.filename() == "bin" &&
                           fs::is_regular_file(fs::symlink_status(executable, ec)) &&
                           fs::is_directory(fs::symlink_status(prefix / "lib" / kProgramName, ec));
    if (!installed) {
        return Error("the running program (" + executable.string() +
                     ") is not an installed copy with bin/tavrin-desktop and lib/tavrin-desktop; it is not replaced");
    }
    return prefix;
}

// The staging folder is removed however the install ends (on success it
// holds the previous library folder).
class StagingFolder {
public:
    static Result<StagingFolder> create(const fs::path& lib) {
        std::string pattern = (lib / ".tavrin-desktop-update-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return os_error("cannot create a staging folder in " + lib.string(), errno);
        return StagingFolder(fs::path(pattern));
    }
    StagingFolder(StagingFolder&& other) noexcept : path_(std::exchange(other.path_, fs::path())) {}
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    StagingFolder& operator=(StagingFolder&&) = delete;
    ~StagingFolder() {
        if (path_.empty()) return;
        std::error_code ec;
        fs::remove_all(path_, ec);
        if (ec) log::warn(log::kLib, "aktualizacja: nie usunieto folderu tymczasowego", {{"error", ec.message()}});
    }
    const fs::path& path() const { return path_; }
    // Left in place: it holds what could not be put back.
    void keep() { path_.clear(); }

private:
    explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
    fs::path path_;
};

void sync_folder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// One rename of the swap and the rename that takes it back.
struct Move {
    fs::path from;
    fs::path to;
};

}  // namespace

void mark_close_on_exec_from(int first) {
    if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) {
        // Neither way works: mark every possible number.
        const long max = ::sysconf(_SC_OPEN_MAX);
        for (int fd = first; fd < (max > 0 ? max : 65536); ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        return;
    }
    const int own = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || fd < first || fd == own) continue;
        const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    ::closedir(dir);
}

LinuxUpdateInstaller::LinuxUpdateInstaller(fs::path executable, UpdateInstallerOptions options)
    : executable_(std::move(executable)), options_(std::move(options)) {
    if (!options_.rename) {
        options_.rename = [](const fs::path& from, const fs::path& to, std::error_code& ec) { fs::rename(from, to, ec); };
    }
}

Result<PrivateFile> LinuxUpdateInstaller::create_download_file() {
    auto prefix = install_prefix(executable_);
    std::error_code ec;
    const fs::path folder = prefix ? *prefix / "lib" : fs::temp_directory_path(ec);
    if (ec) return Error("no folder for the update download: " + ec.message());
    return PrivateFile::create(folder, ".tavrin-desktop-download-");
}

Status LinuxUpdateInstaller::install(const PrivateFile& artifact) {
    auto prefix = install_prefix(executable_);
    if (!prefix) return prefix.error();
    const fs::path lib = *prefix / "lib";
    const fs::path installed_lib = lib / kProgramName;
    const fs::path installed_exe = *prefix / "bin" / kProgramName;

    auto staging = StagingFolder::create(lib);
    if (!staging) return staging.error();
    const fs::path stage = staging->path();
    if (auto st = unpack_update_archive_file(artifact.fd(), stage, options_.limits); !st) return st;

    // Three renames; when one fails the earlier ones are taken back in reverse.
    const Move steps[] = {
        {installed_lib, stage / "previous-lib"},
        {stage / "lib" / kProgramName, installed_lib},
        {stage / "bin" / kProgramName, installed_exe},
    };
    std::size_t done = 0;
    for (; done < std::size(steps); ++done) {
        std::error_code ec;
        options_.rename(steps[done].from, steps[done].to, ec);
        if (!ec) continue;
        Error failure("cannot move " + steps[done].from.string() + " to " + steps[done].to.string() + ": " +
                      ec.message());
        for (std::size_t k = done; k-- > 0;) {
            std::error_code undo;
            options_.rename(steps[k].to, steps[k].from, undo);
            if (undo) {
                staging->keep();
                log::error(log::kLib, "aktualizacja: nie udalo sie przywrocic poprzedniej wersji",
                           {{"path", steps[k].from.string()}, {"kept", stage.string()}, {"error", undo.message()}});
                return Error(failure.text() + "; putting back " + steps[k].from.string() + " failed too (" +
                             undo.message() + "); the previous files are kept in " + stage.string());
            }
        }
        return failure;
    }
    sync_folder(lib);
    sync_folder(*prefix / "bin");
    return {};
}

Status LinuxUpdateInstaller::restart(const std::vector<std::string>& argv) {
    std::vector<std::string> args = argv.empty() ? std::vector<std::string>{executable_.string()} : argv;
    std::vector<char*> pointers;
    for (auto& a : args) pointers.push_back(a.data());
    pointers.push_back(nullptr);

    // The single-instance lock and every other descriptor end with this image.
    mark_close_on_exec_from(3);
    // A mask blocked on this thread would carry over into the new program.
    sigset_t all_open;
    sigset_t before;
    sigemptyset(&all_open);
    ::pthread_sigmask(SIG_SETMASK, &all_open, &before);
    ::execv(executable_.c_str(), pointers.data());
    const int err = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return os_error("cannot start " + executable_.string(), err);
}

Result<std::unique_ptr<UpdateInstaller>> UpdateInstaller::create() {
    std::error_code ec;
    fs::path executable = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return Error("cannot find the running program: " + ec.message());
    std::unique_ptr<UpdateInstaller> installer = std::make_unique<LinuxUpdateInstaller>(std::move(executable));
    return installer;
}

}  // namespace tavrin::platform
