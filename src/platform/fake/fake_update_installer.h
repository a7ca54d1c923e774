// An UpdateInstaller that records what it was asked and answers with results
// a test sets; nothing is installed and no process is started.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/update_installer.h"

namespace tavrin::platform::fake {

class FakeUpdateInstaller final : public UpdateInstaller {
public:
    // Downloads go to `download_folder`.
    explicit FakeUpdateInstaller(std::filesystem::path download_folder = std::filesystem::temp_directory_path());

    Status repair_at_start() override { return {}; }
    Status replaceable() override;
    Result<PrivateFile> create_download_file() override;
    // Records the file's content.
    Status install(const PrivateFile& artifact) override;
    Status undo_install() override;
    // Records `argv` and returns the set result (success by default, which
    // the real backend never returns).
    Status restart(const std::vector<std::string>& argv) override;

    void set_replaceable_result(Status result);
    void set_install_result(Status result);
    void set_restart_result(Status result);

    // The artifacts handed to install, oldest first.
    std::vector<std::string> installs() const;
    // The argument lists of restart calls, oldest first.
    std::vector<std::vector<std::string>> restarts() const;
    bool restarted() const { return !restarts().empty(); }
    int undos() const;

private:
    const std::filesystem::path download_folder_;
    mutable std::mutex mu_;
    Status replaceable_result_;
    Status install_result_;
    Status restart_result_;
    std::vector<std::string> installs_;
    std::vector<std::vector<std::string>> restarts_;
    int undos_ = 0;
};

}  // namespace tavrin::platform::fake
