/*
 * Stores secrets in a map keyed by the pair of service and account, with a separate switch to make
 * reads, writes or deletes fail. A switch holds the error text and stays on until it is set to
 * nullopt. A forced failure returns before the map is touched, so entries survive it.
 */
#include "platform/fake/memory_credential_store.h"

namespace tavrin::platform::fake {

Result<std::optional<std::string>> MemoryCredentialStore::get(const std::string& service, const std::string& account) {
    std::lock_guard lock(mu_);
    // Counts every get, including those that fail or find nothing.
    ++get_calls_;
    if (fail_get_) return Error(*fail_get_);
    auto it = entries_.find({service, account});
    // A missing entry is a success holding an empty optional, not an error.
    if (it == entries_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
}

Status MemoryCredentialStore::set(const std::string& service, const std::string& account, const std::string& secret) {
    std::lock_guard lock(mu_);
    if (fail_set_) return Error(*fail_set_);
    entries_[{service, account}] = secret;
    return {};
}

Status MemoryCredentialStore::remove(const std::string& service, const std::string& account) {
    std::lock_guard lock(mu_);
    if (fail_remove_) return Error(*fail_remove_);
    // Removing an entry that does not exist also succeeds.
    entries_.erase({service, account});
    return {};
}

// Lets a test look at an entry without raising get_calls_ or running into a forced read failure.
std::optional<std::string> MemoryCredentialStore::peek(const std::string& service, const std::string& account) const {
    std::lock_guard lock(mu_);
    auto it = entries_.find({service, account});
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

std::size_t MemoryCredentialStore::size() const {
    std::lock_guard lock(mu_);
    return entries_.size();
}

void MemoryCredentialStore::fail_get(std::optional<std::string> text) {
    std::lock_guard lock(mu_);
    fail_get_ = std::move(text);
}
void MemoryCredentialStore::fail_set(std::optional<std::string> text) {
    std::lock_guard lock(mu_);
    fail_set_ = std::move(text);
}
void MemoryCredentialStore::fail_remove(std::optional<std::string> text) {
    std::lock_guard lock(mu_);
    fail_remove_ = std::move(text);
}
int MemoryCredentialStore::get_calls() const {
    std::lock_guard lock(mu_);
    return get_calls_;
}

}  // namespace tavrin::platform::fake
