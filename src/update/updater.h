// The updater: asks the feed for a newer version, streams its artifact into
// a private file while hashing it, checks the minisign signature against the
// built-in key, and hands the verified file to the platform's installer. The
// signature's trusted comment binds the artifact to its version and system
// (update/release_comment.h), so the unsigned manifest cannot offer an old
// release as new. When to do any of this is the update policy's business.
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
#include "update/verified_artifact.h"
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
    // Must outlive the updater; without one, download and install fail.
    platform::UpdateInstaller* installer = nullptr;
};

class Updater {
public:
    // Fails on an unusable public key, endpoint or current version.
    static Result<Updater> create(UpdaterConfig config);

    // The feed's offer when it is newer than the running version; an offer
    // whose signature does not name that version and this system is an error.
    async::Task<Result<std::optional<FoundUpdate>>> check() const;

    // The artifact in the installer's download file once its signature has
    // verified. What the signature names is checked before the transfer
    // starts; a failed or refused download leaves no file behind.
    async::Task<Result<VerifiedArtifact>> download(const FoundUpdate& update) const;

    // Hands an artifact returned by download to the installer; the file is
    // removed when this returns.
    Status install(VerifiedArtifact artifact) const;

    // Starts the installed program anew; returns only on failure.
    Status restart(const std::vector<std::string>& argv) const;

private:
    // The offer's signature, refused unless its trusted comment is ours as
    // signed and names `version`, this system and something newer than the
    // running version.
    Result<Signature> release_signature(const std::string& version, const std::string& signature_field) const;

    Updater(UpdaterConfig config, PublicKey key, Version current, http::ClientOptions manifest_options,
            http::ClientOptions download_options);

    UpdaterConfig config_;
    PublicKey key_;
    Version current_;
    http::ClientOptions manifest_options_;
    http::ClientOptions download_options_;
};

// https, or http to this machine only: the host, as the transfer reads the
// URL, is "localhost", an IPv4 literal of four decimal numbers in
// 127.0.0.0/8 (curl reads "127.1" as 127.0.0.1) or the IPv6 loopback
// ("[::1]"). "localhost.", "x.localhost" and "127.<name>" are names, not
// this machine.
Status check_update_url(std::string_view url, std::string_view what);

}  // namespace tavrin::update
