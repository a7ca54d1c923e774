#include "platform/fake/fake_update_installer.h"

#include <fstream>
#include <iterator>

namespace tavrin::platform::fake {

FakeUpdateInstaller::FakeUpdateInstaller(std::filesystem::path download_folder)
    : download_folder_(std::move(download_folder)) {}

Result<PrivateFile> FakeUpdateInstaller::create_download_file() {
    return PrivateFile::create(download_folder_, ".tavrin-desktop-download-");
}

Status FakeUpdateInstaller::install(const PrivateFile& artifact) {
    std::ifstream in(artifact.path(), std::ios::binary);
    std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::lock_guard lock(mu_);
    installs_.push_back(std::move(content));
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
