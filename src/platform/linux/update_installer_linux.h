// The Linux update installer: replaces the executable and the library folder
// of an installed copy (the layout of `cmake --install`) so that a crash
// leaves a whole version (see update_swap.h), tidies at start what an
// interrupted install left, and restarts by exec.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/folder_lock.h"
#include "platform/linux/update_archive.h"
#include "platform/linux/update_swap.h"
#include "platform/update_installer.h"

namespace tavrin::platform {

struct UpdateInstallerOptions {
    UpdateArchiveLimits limits;
    RenameFn rename;    // empty: rename(2)
    RenameFn exchange;  // empty: renameat2(RENAME_EXCHANGE)
    // What the restarted program gets; none: this process's environment then.
    std::optional<std::vector<std::string>> environment;
};

class LinuxUpdateInstaller final : public UpdateInstaller {
public:
    // `executable`: the running program's file, resolved while it is still in place.
    explicit LinuxUpdateInstaller(std::filesystem::path executable, UpdateInstallerOptions options = {});
    LinuxUpdateInstaller(const LinuxUpdateInstaller&) = delete;
    LinuxUpdateInstaller& operator=(const LinuxUpdateInstaller&) = delete;

    Status repair_at_start() override;
    Status replaceable() override;
    // In <prefix>/lib of an installed copy, else in the temporary folder.
    Result<PrivateFile> create_download_file() override;
    Status install(const PrivateFile& artifact) override;
    Status undo_install() override;
    Status restart(const std::vector<std::string>& argv) override;

    const std::filesystem::path& executable() const { return executable_; }

private:
    std::filesystem::path executable_;
    UpdateInstallerOptions options_;
    SwapSteps steps_;
    // The previous version after a successful install, for undo_install.
    std::optional<StagingFolder> replaced_;
    // Held shared from the start-up tidy on: the install folder is in use.
    std::optional<FolderLock> in_use_;
};

// Marks every descriptor from `first` up close-on-exec (close_range, or a
// walk of /proc/self/fd where the kernel lacks it).
void mark_close_on_exec_from(int first);

}  // namespace tavrin::platform
