/*
 * Puts an unpacked update in place of the running copy, takes it back on request, and starts the
 * new program in the same process. The prefix is derived anew from the stored executable path each
 * time, so replacing is refused for a program run from elsewhere. install swaps in a staging
 * folder made under lib and then holds it in replaced_, where undo_install finds the previous
 * version. restart replaces the process image, so its return means failure.
 */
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
    // For /opt/t/bin/tavrin-desktop, bin is /opt/t/bin and prefix is /opt/t. symlink_status does
    // not follow links, so a symlinked program or library folder does not count as installed, nor
    // does a path that cannot be examined.
    const bool installed = executable.filename() == kProgramName && bin.filename() == "bin" &&
                           fs::is_regular_file(fs::symlink_status(executable, ec)) &&
                           fs::is_directory(fs::symlink_status(prefix / "lib" / kProgramName, ec));
    if (!installed) {
        return Error("the running program (" + executable.string() +
                     ") is not an installed copy with bin/tavrin-desktop and lib/tavrin-desktop; it is not replaced");
    }
    return prefix;
}

}  // namespace

void mark_close_on_exec_from(int first) {
    // The flag makes close_range mark the descriptors instead of closing them, so they stay usable
    // if the later exec fails.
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
        // Entries such as ".." hold no number: strtol stops at once and end equals the name. The
        // descriptor of this very listing is skipped because closedir ends it.
        if (end == e->d_name || *end != '\0' || fd < first || fd == own) continue;
        const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    ::closedir(dir);
}

LinuxUpdateInstaller::LinuxUpdateInstaller(fs::path executable, UpdateInstallerOptions options)
    : executable_(std::move(executable)), options_(std::move(options)), steps_(system_swap_steps()) {
    if (options_.rename) steps_.rename = options_.rename;
    if (options_.exchange) steps_.exchange = options_.exchange;
}

Status LinuxUpdateInstaller::repair_at_start() {
    auto prefix = install_prefix(executable_);
    if (!prefix) return {};  // a build run in place has nothing to tidy
    const InstalledCopy copy{*prefix};
    // The lock must be exclusive because a stage may belong to another running copy, which keeps
    // its previous version there for undo_install. An empty inner value means the folder is in use
    // and ends the tidy without an error.
    auto lock = FolderLock::try_exclusive(copy.lib_root());
    if (!lock) return lock.error();
    if (!*lock) {
        log::info(log::kLib, "aktualizacja: ta instalacja jest juz uzywana - nie sprzatam",
                  {{"folder", copy.lib_root().string()}});
        return {};
    }
    std::string failures;
    auto note = [&failures](const std::string& failure) { failures += (failures.empty() ? "" : "; ") + failure; };
    std::error_code ec;
    for (fs::directory_iterator it(copy.lib_root(), ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        const std::string name = path.filename().string();
        std::error_code kind;
        // A default Status is success, so entries with neither prefix pass untouched. A failed
        // entry is noted and the loop goes on; two failures come out as "first; second".
        Status done;
        if (name.starts_with(kStagePrefix) && it->is_directory(kind)) {
            done = repair_stage(copy, path, steps_);
        } else if (name.starts_with(kDownloadPrefix) && it->is_regular_file(kind)) {
            std::error_code removed;
            fs::remove(path, removed);
            if (removed) done = Error("cannot remove " + path.string() + ": " + removed.message());
        }
        if (!done) note(done.error().text());
    }
    if (ec) note("cannot list " + copy.lib_root().string() + ": " + ec.message());
    (*lock)->share();
    // Holding the shared lock for the installer's lifetime stops another copy's start-up tidy from
    // deleting the stage that replaced_ holds.
    in_use_ = std::move(**lock);
    if (!failures.empty()) return Error(failures);
    return {};
}

Status LinuxUpdateInstaller::replaceable() {
    auto prefix = install_prefix(executable_);
    if (!prefix) return prefix.error();
    const InstalledCopy copy{*prefix};
    // Moving a folder to another parent needs the right to write it too.
    for (const fs::path& folder : {copy.lib_root(), copy.program().parent_path(), copy.library()}) {
        if (::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) != 0) {
            return os_error("this user may not change " + folder.string() + ", so the program cannot be replaced",
                            errno);
        }
    }
    // The probe sits in the folder where install makes its stage, so the trial exchange meets the
    // same file system. Its destructor removes it on return.
    auto probe = StagingFolder::create(copy.lib_root());
    if (!probe) return probe.error();
    return check_exchange(probe->path(), steps_);
}

Result<PrivateFile> LinuxUpdateInstaller::create_download_file() {
    auto prefix = install_prefix(executable_);
    std::error_code ec;
    const fs::path folder = prefix ? *prefix / "lib" : fs::temp_directory_path(ec);
    if (ec) return Error("no folder for the update download: " + ec.message());
    // The text must stay equal to kDownloadPrefix, by which repair_at_start recognises leftovers
    // in lib; files in the temporary folder are outside that sweep.
    return PrivateFile::create(folder, ".tavrin-desktop-download-");
}

Status LinuxUpdateInstaller::install(const PrivateFile& artifact) {
    auto prefix = install_prefix(executable_);
    if (!prefix) return prefix.error();
    const InstalledCopy copy{*prefix};
    // What an earlier install kept aside: its version is whole on disk.
    replaced_.reset();

    auto staging = StagingFolder::create(copy.lib_root());
    if (!staging) return staging.error();
    const fs::path stage = staging->path();
    if (auto st = unpack_update_archive_file(artifact.fd(), stage, options_.limits); !st) return st;

    bool keep = false;
    if (auto swapped = swap_in(copy, stage, steps_, keep); !swapped) {
        // keep is true only when the previous library could not be put back and still lies in the
        // stage; removing the stage would destroy it.
        if (keep) staging->keep();
        return swapped;
    }
    // Moving the owner empties staging's path, so its destructor does nothing and the stage lives
    // until the next install, an undo or the installer's end.
    replaced_.emplace(std::move(*staging));
    return {};
}

Status LinuxUpdateInstaller::undo_install() {
    if (!replaced_) return Error("no installed update to take back");
    auto prefix = install_prefix(executable_);
    if (!prefix) return prefix.error();
    auto undone = swap_back(InstalledCopy{*prefix}, replaced_->path(), steps_);
    // On failure the next start finds the stage and makes the library match the program.
    if (!undone) replaced_->keep();
    // After a good undo this deletes the stage, which now holds the update's library; after keep()
    // the path is empty and nothing is deleted.
    replaced_.reset();
    return undone;
}

Status LinuxUpdateInstaller::restart(const std::vector<std::string>& argv) {
    std::vector<std::string> args = argv.empty() ? std::vector<std::string>{executable_.string()} : argv;
    std::vector<char*> pointers;
    for (auto& a : args) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    std::vector<std::string> environment = options_.environment ? *options_.environment : current_environment();
    std::vector<char*> env_pointers;
    for (auto& e : environment) env_pointers.push_back(e.data());
    env_pointers.push_back(nullptr);

    // The single-instance lock and every other descriptor end with this image.
    mark_close_on_exec_from(3);
    // A mask blocked on this thread would carry over into the new program.
    sigset_t all_open;
    sigset_t before;
    sigemptyset(&all_open);
    ::pthread_sigmask(SIG_SETMASK, &all_open, &before);
    ::execve(executable_.c_str(), pointers.data(), env_pointers.data());
    // Reached only when execve failed. The error is saved before another call can change errno,
    // and the caller goes on with its old signal mask.
    const int err = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return os_error("cannot start " + executable_.string(), err);
}

std::vector<std::string> current_environment() {
    std::vector<std::string> entries;
    for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
    return entries;
}

Result<std::unique_ptr<UpdateInstaller>> UpdateInstaller::create(std::vector<std::string> environment) {
    std::error_code ec;
    // Read early: once the file has been replaced, the kernel's link no longer names the installed
    // path.
    fs::path executable = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return Error("cannot find the running program: " + ec.message());
    std::unique_ptr<UpdateInstaller> installer = std::make_unique<LinuxUpdateInstaller>(
        std::move(executable), UpdateInstallerOptions{.environment = std::move(environment)});
    return installer;
}

}  // namespace tavrin::platform
