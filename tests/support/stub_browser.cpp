#include "support/stub_browser.h"

#include <fstream>
#include <sstream>

#include "support/child_process.h"
#include "support/eventually.h"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDesktopId = "tavrin-test-stub-browser.desktop";

// For a single-quoted shell word: ' ends the quote, so it is written as '\''.
std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string(R"('\'')") : std::string(1, c);
    return out + "'";
}

// One Exec argument of a .desktop entry: quoted with the desktop-entry escapes for
// " ` $ \, then backslashes doubled for the key file's string unescaping and
// % doubled so no part of the path reads as a field code.
std::string desktop_exec_quoted(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string out;
    for (char c : quoted) {
        if (c == '\\' || c == '%') out += c;
        out += c;
    }
    return out;
}

bool write_file(const fs::path& path, const std::string& text, std::string& error) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (ec || !out) error = "cannot write " + path.string();
    return error.empty();
}

}  // namespace

StubBrowser::StubBrowser(const fs::path& scratch, const fs::path& home)
    : data_home_(fs::absolute(home / ".local/share")),
      config_home_(fs::absolute(home / ".config")),
      log_(fs::absolute(scratch / "stub-browser/urls.log")) {
    const fs::path stub = log_.parent_path() / "open-url";
    // printf writes the whole line at once, to a file opened for appending;
    // builtins only, so the launcher's PATH does not matter.
    const std::string script = "#!/bin/sh\n"
                               "# Stands in for a web browser: writes down the address it was given.\n"
                               "printf '%s\\n' \"$1\" >> " + shell_quoted(log_.string()) + "\n";
    const std::string entry = "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=Stub browser\n"
                              "Exec=" + desktop_exec_quoted(stub.string()) + " %u\n"
                              "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n"
                              "NoDisplay=true\n";
    // Named as the default, it wins over any installed browser that merely lists the schemes.
    const std::string defaults = std::string("[Default Applications]\n") +
                                 "x-scheme-handler/http=" + kDesktopId + "\n" +
                                 "x-scheme-handler/https=" + kDesktopId + "\n";
    if (!write_file(stub, script, error_)) return;
    std::error_code ec;
    fs::permissions(stub, fs::perms::owner_all, ec);
    if (ec) {
        error_ = "cannot make " + stub.string() + " executable";
        return;
    }
    if (!write_file(data_home_ / "applications" / kDesktopId, entry, error_)) return;
    write_file(config_home_ / "mimeapps.list", defaults, error_);
}

std::map<std::string, std::string> StubBrowser::env() const {
    return {{"XDG_DATA_HOME", data_home_.string()}, {"XDG_CONFIG_HOME", config_home_.string()}};
}

std::vector<std::string> StubBrowser::urls() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(log_));
    // A last piece without its newline is a line still being written.
    for (std::string line; std::getline(in, line);) {
        if (!in.eof()) lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> StubBrowser::wait_for_urls(std::size_t count) const {
    std::vector<std::string> got;
    eventually([&] {
        got = urls();
        return got.size() >= count;
    });
    return got;
}

std::string StubBrowser::first_url_after(const std::function<void()>& press) const {
    std::vector<std::string> got;
    int polls = 0;
    eventually([&] {
        got = urls();
        if (got.empty() && polls++ % 20 == 0) press();
        return !got.empty();
    });
    return got.empty() ? std::string() : got.front();
}

}  // namespace tavrin::test
