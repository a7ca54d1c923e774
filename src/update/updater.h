// The updater: asks the feed for a newer version, downloads its artifact and
// checks the minisign signature against the built-in key, and hands verified
// bytes to the platform's installer. When to do any of this is the update
// policy's business, not this class's.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/async/runtime.h"
#include "lib/core/result.h"
#include "lib/http/client.h"
#include "platform/update_installer.h"
#include "update/found_update.h"
#include "update/minisign.h"
#include "update/version.h"

namespace tavrin::update {

// "linux-x86_64", "linux-aarch64", ...: the manifest key of this build.
std::string default_update_target();

struct UpdaterConfig {
    std::string endpoint;         // the manifest URL
    std::string pubkey;           // minisign public key (base64 of the key file, or its text)
    std::string current_version;  // "0.2.0"
    std::string target = default_update_target();
    // Connection settings for both requests (connect time-out, CA file); the
    // total time-outs and body caps below are set per request kind.
    http::ClientOptions http{.connect_timeout = std::chrono::seconds(10)};
    std::chrono::milliseconds manifest_timeout = std::chrono::seconds(30);
    std::chrono::milliseconds download_timeout = std::chrono::minutes(10);
    std::size_t max_manifest_bytes = std::size_t{1} << 20;
    std::size_t max_artifact_bytes = std::size_t{512} << 20;
    // Must outlive the updater; without one, install fails.
    platform::UpdateInstaller* installer = nullptr;
};

class Updater {
public:
    // Fails on an unusable public key, endpoint or current version.
    static Result<Updater> create(UpdaterConfig config);

    // The feed's offer when it is newer than the running version.
    async::Task<Result<std::optional<FoundUpdate>>> check() const;

    // The artifact's bytes once their signature has verified.
    async::Task<Result<std::string>> download(const FoundUpdate& update) const;

    // Hands bytes returned by download to the installer.
    Status install(std::string_view verified_bytes) const;

    // Starts the installed program anew; returns only on failure.
    Status restart(const std::vector<std::string>& argv) const;

private:
    Updater(UpdaterConfig config, PublicKey key, Version current, http::ClientOptions manifest_options,
            http::ClientOptions download_options);

    UpdaterConfig config_;
    PublicKey key_;
    Version current_;
    http::ClientOptions manifest_options_;
    http::ClientOptions download_options_;
};

// https, or http to this machine only (127.0.0.0/8, ::1, localhost).
Status check_update_url(std::string_view url, std::string_view what);

}  // namespace tavrin::update
