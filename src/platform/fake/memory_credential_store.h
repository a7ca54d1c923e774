// A credential store in memory for tests: records entries and can be told
// to fail reads, writes or deletes.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/credential_store.h"

namespace tavrin::platform::fake {

class MemoryCredentialStore final : public CredentialStore {
public:
    Result<std::optional<std::string>> get(const std::string& service, const std::string& account) override;
    Status set(const std::string& service, const std::string& account, const std::string& secret) override;
    Status remove(const std::string& service, const std::string& account) override;

    // Test view and controls.
    std::optional<std::string> peek(const std::string& service, const std::string& account) const;
    std::size_t size() const;
    void fail_get(std::optional<std::string> text);
    void fail_set(std::optional<std::string> text);
    void fail_remove(std::optional<std::string> text);
    int get_calls() const;

private:
    mutable std::mutex mu_;
    std::map<std::pair<std::string, std::string>, std::string> entries_;
    std::optional<std::string> fail_get_, fail_set_, fail_remove_;
    int get_calls_ = 0;
};

}  // namespace tavrin::platform::fake
