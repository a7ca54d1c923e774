#include "platform/fake/fake_update_installer.h"

namespace tavrin::platform::fake {

Status FakeUpdateInstaller::install(std::string_view artifact) {
    std::lock_guard lock(mu_);
    installs_.emplace_back(artifact);
    return install_result_;
}

Status FakeUpdateInstaller::replaceable() {
    std::lock_guard lock(mu_);
    return replaceable_result_;
}

Status FakeUpdateInstaller::undo_install() {
    std::lock_guard lock(mu_);
    ++undos_;
    return {};
}

Status FakeUpdateInstaller::restart(const std::vector<std::string>& argv) {
    std::lock_guard lock(mu_);
    restarts_.push_back(argv);
    return restart_result_;
}

void FakeUpdateInstaller::set_replaceable_result(Status result) {
    std::lock_guard lock(mu_);
    replaceable_result_ = std::move(result);
}

void FakeUpdateInstaller::set_install_result(Status result) {
    std::lock_guard lock(mu_);
    install_result_ = std::move(result);
}

void FakeUpdateInstaller::set_restart_result(Status result) {
    std::lock_guard lock(mu_);
    restart_result_ = std::move(result);
}

std::vector<std::string> FakeUpdateInstaller::installs() const {
    std::lock_guard lock(mu_);
    return installs_;
}

std::vector<std::vector<std::string>> FakeUpdateInstaller::restarts() const {
    std::lock_guard lock(mu_);
    return restarts_;
}

int FakeUpdateInstaller::undos() const {
    std::lock_guard lock(mu_);
    return undos_;
}

}  // namespace tavrin::platform::fake
