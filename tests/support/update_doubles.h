// What the update policy talks to, in memory: an updater whose answers the
// test sets (its download can be held at a gate), a teacher switch, events
// and the tray's status.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/async/runtime.h"
#include "update/update_facility.h"

namespace tavrin::update::testing {

// Only the version varies; the other fields are fixed, so two updates found with the same version
// hold the same values.
inline FoundUpdate found(std::string version) {
    return {std::move(version), "0.2.0", "notes", "2026-12-01T00:00:00Z", "https://feed.test/a.tar.gz", "sig"};
}

class FakeFacility final : public UpdateFacility {
public:
    Status ready_result;
    Status replaceable_result;
    Result<std::optional<FoundUpdate>> check_result = std::optional<FoundUpdate>{};
    // The downloaded bytes, handed over in a private file.
    Result<std::string> download_result = std::string("artifact");
    Status install_result;
    Status restart_result = Error("exec refused by the test");
    Status undo_result;
    std::atomic<bool> hold_download{false};
    std::atomic<int> checks{0}, replaceable_asked{0}, downloads{0}, installs{0}, restarts{0}, undos{0};
    std::atomic<bool> download_started{false};
    // The file of the last download, and whether it was still there at the restart.
    std::filesystem::path downloaded;
    std::atomic<bool> download_left_at_restart{false};
    // Runs when a download has started, before the gate opens.
    std::function<void()> on_download;
    // Runs inside install, before it answers.
    std::function<void()> on_install;

    Status ready() override { return ready_result; }
    Status replaceable() override {
        ++replaceable_asked;
        return replaceable_result;
    }
    async::Task<Result<std::optional<FoundUpdate>>> check() override {
        ++checks;
        co_return check_result;
    }
    async::Task<Result<VerifiedArtifact>> download(const FoundUpdate&) override {
        ++downloads;
        download_started = true;
        if (on_download) on_download();
        while (hold_download.load()) co_await async::sleep_for(std::chrono::milliseconds(5));
        if (!download_result) co_return download_result.error();
        auto file = PrivateFile::create(std::filesystem::temp_directory_path(), ".tavrin-desktop-download-");
        if (!file) co_return file.error();
        if (auto st = file->append(*download_result); !st) co_return st.error();
        downloaded = file->path();
        co_return VerifiedArtifact{std::move(*file), "0.3.0"};
    }
    Status install(VerifiedArtifact) override {
        ++installs;
        if (on_install) on_install();
        return install_result;
    }
    Status restart() override {
        ++restarts;
        download_left_at_restart = !downloaded.empty() && std::filesystem::exists(downloaded);
        return restart_result;
    }
    Status undo_install() override {
        ++undos;
        return undo_result;
    }
};

}  // namespace tavrin::update::testing
