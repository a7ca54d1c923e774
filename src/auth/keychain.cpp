/*
 * Reads and writes secrets through the credential store, with every access going through a
 * KeychainEntry that pairs the service name with one account. Refresh tokens live only in the
 * store here, while the device id is kept in a file first and in the store as a second copy.
 * load_device_id depends on that order: it prefers the file and turns to the store when the file
 * gives nothing.
 */
#include "auth/keychain.h"

#include "auth/identity_files.h"
#include "lib/core/text.h"
#include "lib/core/text_file.h"
#include "lib/log/log.h"

namespace tavrin::auth {
namespace {

// The user name is part of the key as given, so reading, writing and deleting must use the same
// spelling: "anna" maps to "refresh_token:anna".
std::string refresh_account(std::string_view user) { return "refresh_token:" + std::string(user); }

}  // namespace

Result<std::optional<std::string>> KeychainEntry::get() const {
    return store_->get(std::string(kKeychainService), account_);
}
Status KeychainEntry::set(const std::string& secret) const {
    return store_->set(std::string(kKeychainService), account_, secret);
}
Status KeychainEntry::remove() const { return store_->remove(std::string(kKeychainService), account_); }

Result<KeychainEntry> keychain_entry(const StorePtr& store, std::string account) {
    if (!store) return Error("no credential store available");
    // Stops an entry without an account from reaching the store.
    if (account.empty()) return Error("empty account name");
    return KeychainEntry(store, std::move(account));
}

Result<std::optional<std::string>> keychain_get(const KeychainEntry& entry) { return entry.get(); }

Result<std::optional<std::string>> read_refresh_token(const StorePtr& store, std::string_view user) {
    auto entry = keychain_entry(store, refresh_account(user));
    if (!entry) return Error("failed to open keychain entry for refresh token", entry.error());
    return keychain_get(*entry);
}

Status write_refresh_token(const StorePtr& store, std::string_view user, const std::string& token) {
    auto entry = keychain_entry(store, refresh_account(user));
    if (!entry) return Error("failed to open keychain entry for refresh token", entry.error());
    if (auto st = entry->set(token); !st) return Error("failed to write refresh token to keychain", st.error());
    return {};
}

Status delete_refresh_token_entry(const StorePtr& store, std::string_view user) {
    auto entry = keychain_entry(store, refresh_account(user));
    if (!entry) return Error("failed to open keychain entry for refresh token", entry.error());
    return entry->remove();
}

Status save_device_id(const StorePtr& store, std::string_view id) {
    auto path = device_id_path();
    if (!path) return path.error();
    if (auto st = write_file_atomic(*path, trim_unicode(id)); !st) {
        return Error("failed to write device_id file " + path->string(), st.error());
    }
    // The file above decides success, because loading looks there first. With no store, the entry
    // does not open and this step is skipped.
    if (auto entry = keychain_entry(store, "device_id")) (void)entry->set(std::string(id));
    log::debug(kKeychainTarget, "saved device_id", {{"path", path->string()}});
    return {};
}

Result<std::optional<std::string>> load_device_id(const StorePtr& store) {
    auto path = device_id_path();
    if (!path) return path.error();
    auto text = read_text_file(*path);
    if (!text) {
        // A read failure is not final: like a missing or blank file, it leads on to the credential
        // entry.
        log::warn(kKeychainTarget, "device_id file read failed — fallback to keychain", {{"error", text.error().chain()}});
    } else if (*text) {
        std::string trimmed = trim_unicode(**text);
        if (!trimmed.empty()) return std::optional<std::string>(std::move(trimmed));
    }
    auto entry = keychain_entry(store, "device_id");
    if (!entry) return Error("failed to open keychain entry for device_id", entry.error());
    auto stored = keychain_get(*entry);
    // A store failure stays an error, so the caller can tell it from a device that has no id yet.
    if (!stored) return stored.error();
    if (!*stored) return std::optional<std::string>();
    // Restores the file so that the next load can stop there. If this write fails the id is still
    // returned, and the next load goes through the store again.
    if (auto st = write_file_atomic(*path, trim_unicode(**stored)); !st) {
        log::warn(kKeychainTarget, "device_id keychain→file migration write failed", {{"error", st.error().chain()}});
    }
    return stored;
}

}  // namespace tavrin::auth
