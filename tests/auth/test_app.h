// Shared pieces of the identity tests: an application shell without windows,
// a private configuration folder and a token service on a fake store.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "auth/auth_service.h"
#include "auth/login.h"
#include "platform/fake/fake_window_system.h"
#include "platform/fake/memory_credential_store.h"
#include "platform/fake/recording_opener.h"
#include "shell/app.h"
#include "shell/embedded_assets.h"

namespace tavrin::test {

class NoAssets final : public shell::EmbeddedAssetTable {
public:
    const shell::EmbeddedAsset* find(std::string_view) const override { return nullptr; }
    std::span<const shell::EmbeddedAsset> all() const override { return {}; }
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A fresh configuration folder under the test's temporary folder.
class TempConfigDir {
public:
    TempConfigDir();
    ~TempConfigDir();
    const std::filesystem::path& path() const { return dir_; }
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;
    void write(const std::string& name, const std::string& content) const;

private:
    std::filesystem::path dir_;
    std::unique_ptr<ScopedEnv> env_;
};

// A settable clock for token expiry.
struct FakeClock {
    std::shared_ptr<std::int64_t> now = std::make_shared<std::int64_t>(1'700'000'000);
    auth::UnixClock fn() const {
        auto n = now;
        return [n]() -> Result<std::int64_t> { return *n; };
    }
};

struct AppHarness {
    NoAssets assets;
    shell::AppContext ctx;
    platform::FakeWindowSystem ws;
    platform::fake::RecordingOpener opener;
    std::unique_ptr<shell::App> app;
    AppHarness();
};

std::shared_ptr<auth::AuthService> make_auth(const std::string& idp_base, std::shared_ptr<platform::CredentialStore> store,
                                             auth::UnixClock clock = &auth::unix_now_checked);

// A browser that comes back to the attempt's loopback callback at once with
// `code` and the attempt's state, from a thread of its own: join `browser`
// once the sign-in has ended.
auth::OpenBrowser browser_returning(std::string code, std::thread& browser);

}  // namespace tavrin::test
