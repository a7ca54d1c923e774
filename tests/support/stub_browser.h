// A stand-in for the user's web browser, registered the way a desktop
// registers one: a .desktop entry in a private XDG_DATA_HOME and a
// mimeapps.list in a private XDG_CONFIG_HOME naming it the default for http
// and https. A program started with env() opens addresses through the real
// system path (GIO), and the stub only writes down each address it is given.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tavrin::test {

class StubBrowser {
public:
    // The stub and the addresses it got are kept in `scratch`/stub-browser;
    // `home`/.local/share and `home`/.config become the XDG homes, so a
    // program whose HOME is `home` keeps its usual places.
    StubBrowser(const std::filesystem::path& scratch, const std::filesystem::path& home);

    // Empty once the stub is registered; else what could not be written.
    const std::string& error() const { return error_; }
    // XDG_DATA_HOME and XDG_CONFIG_HOME for the program under test.
    std::map<std::string, std::string> env() const;
    // Addresses opened so far, oldest first (whole lines only, so a stub
    // still writing is never read half way).
    std::vector<std::string> urls() const;
    // urls() once there are at least `count`, or when ~30 s have passed.
    std::vector<std::string> wait_for_urls(std::size_t count) const;
    // Calls `press` until an address arrived, again each second (a press can
    // come before the page listens, and the stub starts a moment after it),
    // for ~30 s. The first address; "" when none came.
    std::string first_url_after(const std::function<void()>& press) const;

private:
    std::filesystem::path data_home_;
    std::filesystem::path config_home_;
    std::filesystem::path log_;
    std::string error_;
};

}  // namespace tavrin::test
