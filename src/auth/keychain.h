// Credential entries of the application: "refresh_token:<user>" (the refresh
// token of that user) and "device_id", all under one service name.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/core/result.h"
#include "platform/credential_store.h"

namespace tavrin::auth {

inline constexpr std::string_view kKeychainService = "app.tavrin.desktop";
inline constexpr std::string_view kKeychainTarget = "tavrin_desktop_lib::auth::keychain";

using StorePtr = std::shared_ptr<platform::CredentialStore>;

// One entry (service "app.tavrin.desktop" and an account). Opening does not
// touch the stored secret.
class KeychainEntry {
public:
    KeychainEntry(StorePtr store, std::string account) : store_(std::move(store)), account_(std::move(account)) {}
    Result<std::optional<std::string>> get() const;
    Status set(const std::string& secret) const;
    Status remove() const;  // a missing entry is success

private:
    StorePtr store_;
    std::string account_;
};

// Fails when there is no store to open it in.
Result<KeychainEntry> keychain_entry(const StorePtr& store, std::string account);
Result<std::optional<std::string>> keychain_get(const KeychainEntry& entry);

Result<std::optional<std::string>> read_refresh_token(const StorePtr& store, std::string_view user);
Status write_refresh_token(const StorePtr& store, std::string_view user, const std::string& token);
Status delete_refresh_token_entry(const StorePtr& store, std::string_view user);

// Writes the trimmed id to the "device_id" file, then (failures ignored) the
// text to the credential entry.
Status save_device_id(const StorePtr& store, std::string_view id);

// The "device_id" file's trimmed text; else the credential entry's text as
// stored (copied back to the file); none when neither holds one.
Result<std::optional<std::string>> load_device_id(const StorePtr& store);

}  // namespace tavrin::auth
