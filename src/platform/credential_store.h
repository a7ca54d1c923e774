// The operating system's credential store: secrets (texts) kept by service
// and account across restarts of the program and of the computer.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "lib/core/result.h"

namespace tavrin::platform {

class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // The secret, none when no entry exists, or the store's error.
    virtual Result<std::optional<std::string>> get(const std::string& service, const std::string& account) = 0;
    // Creates or replaces the entry.
    virtual Status set(const std::string& service, const std::string& account, const std::string& secret) = 0;
    // Removes the entry; a missing entry is success.
    virtual Status remove(const std::string& service, const std::string& account) = 0;

    // The backend of this platform (the Secret Service through libsecret on Linux).
    static Result<std::unique_ptr<CredentialStore>> create();
};

}  // namespace tavrin::platform
