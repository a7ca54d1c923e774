// The Linux update installer: replaces the executable and the library folder
// of an installed copy (the layout of `cmake --install`) by renames, undoing
// them when a step fails, and restarts by exec.
#pragma once

#include <filesystem>
#include <functional>
#include <system_error>

#include "platform/linux/update_archive.h"
#include "platform/update_installer.h"

namespace tavrin::platform {

using RenameFn = std::function<void(const std::filesystem::path& from, const std::filesystem::path& to,
                                    std::error_code& ec)>;

struct UpdateInstallerOptions {
    UpdateArchiveLimits limits;
    RenameFn rename;  // empty: rename(2)
};

class LinuxUpdateInstaller final : public UpdateInstaller {
public:
    // `executable`: the running program's file, resolved while it is still in place.
    explicit LinuxUpdateInstaller(std::filesystem::path executable, UpdateInstallerOptions options = {});

    // In <prefix>/lib of an installed copy, else in the temporary folder.
    Result<PrivateFile> create_download_file() override;
    Status install(const PrivateFile& artifact) override;
    Status restart(const std::vector<std::string>& argv) override;

    const std::filesystem::path& executable() const { return executable_; }

private:
    std::filesystem::path executable_;
    UpdateInstallerOptions options_;
};

// Marks every descriptor from `first` up close-on-exec (close_range, or a
// walk of /proc/self/fd where the kernel lacks it).
void mark_close_on_exec_from(int first);

}  // namespace tavrin::platform
