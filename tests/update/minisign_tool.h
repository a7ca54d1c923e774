// Keys and signatures made with the real minisign tool, in a scratch folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tavrin::update::testing {

struct MinisignKey {
    std::filesystem::path public_file;
    std::filesystem::path secret_file;
    std::string public_text;  // the key file's text

    // The configured form: base64 of the key file's text.
    std::string configured() const;
};

// A new key pair named `name` in `folder`; none (with `error`) when the tool fails.
std::optional<MinisignKey> generate_key(const std::filesystem::path& folder, const std::string& name,
                                        std::string& error);

struct Signing {
    // As a release is signed: "tavrin-desktop <version> <target>" (release_comment).
    std::string trusted_comment;
    bool legacy = false;  // "Ed" over the data itself instead of "ED" over its digest
};

// The .minisig text for `data`.
std::optional<std::string> sign(const MinisignKey& key, const std::filesystem::path& folder, const std::string& data,
                                const Signing& how, std::string& error);

// The signing of a release of `version` for linux-x86_64.
Signing release(const std::string& version);

}  // namespace tavrin::update::testing
