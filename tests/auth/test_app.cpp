/*
 * Builds the surroundings the identity tests run in: scoped environment variables, a private
 * configuration folder, an app with one main window on fake platform parts, and a token service
 * aimed at a given provider base. TempConfigDir owns a ScopedEnv, so the folder and the variable
 * pointing at it come and go together. browser_returning plays the user's browser: it reads the
 * callback address and state out of the sign-in URL and calls back with a prepared code.
 */
#include "auth/test_app.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "lib/http/client.h"
#include "lib/http/form.h"

namespace tavrin::test {

// A nullopt value unsets the variable, which is not the same as setting it to an empty string; the
// destructor keeps the same distinction for the old value.
ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* v = std::getenv(name_.c_str())) old_ = v;
    if (value) ::setenv(name_.c_str(), value->c_str(), 1);
    else ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
}

TempConfigDir::TempConfigDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "config";
    // Parameterised tests have slashes in their names; left in, they would add folder levels above
    // the one the destructor removes.
    for (char& c : name)
        if (c == '/') c = '_';
    dir_ = std::filesystem::temp_directory_path() / ("tavrin-auth-" + std::to_string(::getpid())) / name / "cfg";
    // Clears leftovers of an earlier run with the same process id. The folder is not created here,
    // so it is absent until something writes to it.
    std::filesystem::remove_all(dir_);
    env_ = std::make_unique<ScopedEnv>("TAVRIN_DESKTOP_CONFIG_DIR", dir_.string());
}

TempConfigDir::~TempConfigDir() { std::filesystem::remove_all(dir_.parent_path()); }

std::string TempConfigDir::read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool TempConfigDir::exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }

void TempConfigDir::write(const std::string& name, const std::string& content) const {
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / name, std::ios::binary) << content;
}

AppHarness::AppHarness() : ctx(shell::make_app_context(assets)) {
    app = std::make_unique<shell::App>(ctx, ws, opener);
    shell::WindowSettings main;
    main.label = "main";
    main.url = "index.html";
    (void)app->create_window(main);
}

std::shared_ptr<auth::AuthService> make_auth(const std::string& idp_base, std::shared_ptr<platform::CredentialStore> store,
                                             auth::UnixClock clock) {
    auto client = http::Client::build({.total_timeout = std::chrono::seconds(10)});
    return std::make_shared<auth::AuthService>(auth::AuthSettings{idp_base, "tavrin", "tavrin-desktop"}, *client,
                                               std::move(store), std::move(clock));
}

auth::OpenBrowser browser_returning(std::string code, std::thread& browser) {
    return [code = std::move(code), &browser](const std::string& url) -> Status {
        std::string redirect_uri, state;
        for (auto& [name, value] : http::form_decode(url.substr(url.find('?') + 1))) {
            if (name == "redirect_uri") redirect_uri = value;
            if (name == "state") state = value;
        }
        // send_blocking waits for the callback's answer, so it gets its own thread and the opener
        // can return to the sign-in at once.
        browser = std::thread([redirect_uri, state, code] {
            (void)http::Client().send_blocking(
                {"GET", redirect_uri + "?" + http::form_encode({{"code", code}, {"state", state}}), {}, ""});
        });
        return {};
    };
}

}  // namespace tavrin::test
