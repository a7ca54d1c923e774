#include "update/feed_update_facility.h"

#include <utility>

namespace tavrin::update {
namespace {

UpdaterConfig with_installer(UpdaterConfig config, platform::UpdateInstaller* installer) {
    config.installer = installer;
    return config;
}

}  // namespace

// Members are initialised in declaration order, so `config_` takes the raw pointer before
// `installer` is moved from; the other way round it would get null. `installer_` then keeps the
// object behind that raw pointer alive.
FeedUpdateFacility::FeedUpdateFacility(UpdaterConfig config, std::shared_ptr<platform::UpdateInstaller> installer,
                                       std::vector<std::string> argv, std::function<void()> before_restart)
    : config_(with_installer(std::move(config), installer.get())),
      installer_(std::move(installer)),
      argv_(std::move(argv)),
      before_restart_(std::move(before_restart)) {}

Status FeedUpdateFacility::ready() {
    auto updater = Updater::create(config_);
    if (!updater) return updater.error();
    return {};
}

// Each operation builds its updater from the configuration, as a check
// would; the frame keeps it alive while its request runs.
async::Task<Result<std::optional<FoundUpdate>>> FeedUpdateFacility::check() {
    auto updater = Updater::create(config_);
    if (!updater) co_return updater.error();
    auto op = updater->check();
    co_return co_await std::move(op);
}

Status FeedUpdateFacility::replaceable() {
    if (!installer_) return make_error("no installer on this platform");
    return installer_->replaceable();
}

async::Task<Result<VerifiedArtifact>> FeedUpdateFacility::download(const FoundUpdate& update) {
    auto updater = Updater::create(config_);
    if (!updater) co_return updater.error();
    auto op = updater->download(update);
    co_return co_await std::move(op);
}

Status FeedUpdateFacility::install(VerifiedArtifact artifact) {
    auto updater = Updater::create(config_);
    if (!updater) return updater.error();
    return updater->install(std::move(artifact));
}

Status FeedUpdateFacility::restart() {
    // Tested before the callback, so the clean-up does not run when no restart can follow.
    if (!installer_) return make_error("no installer on this platform");
    if (before_restart_) before_restart_();
    return installer_->restart(argv_);
}

Status FeedUpdateFacility::undo_install() {
    if (!installer_) return make_error("no installer on this platform");
    return installer_->undo_install();
}

}  // namespace tavrin::update
