// The program's updater: the signed feed of the build's configuration and
// the platform's installer, with the clean-up that runs before a restart.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/update_installer.h"
#include "update/update_facility.h"
#include "update/updater.h"

namespace tavrin::update {

class FeedUpdateFacility final : public UpdateFacility {
public:
    // `config.installer` is set from `installer`. `argv` is the command line
    // the restarted program gets; `before_restart` runs right before it.
    FeedUpdateFacility(UpdaterConfig config, std::shared_ptr<platform::UpdateInstaller> installer,
                       std::vector<std::string> argv, std::function<void()> before_restart);

    Status ready() override;
    async::Task<Result<std::optional<FoundUpdate>>> check() override;
    Status replaceable() override;
    async::Task<Result<VerifiedArtifact>> download(const FoundUpdate& update) override;
    Status install(VerifiedArtifact artifact) override;
    Status restart() override;
    Status undo_install() override;

private:
    const UpdaterConfig config_;
    const std::shared_ptr<platform::UpdateInstaller> installer_;
    const std::vector<std::string> argv_;
    const std::function<void()> before_restart_;
};

}  // namespace tavrin::update
