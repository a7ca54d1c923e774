/*
 * Turns the user's environment into a list of IDE installs. jetbrains_config_dir picks the base
 * folders through the lookup it is given; scan_ide_installs lists them, parses each folder name
 * into product and version, drops those too old and pairs the rest with a plugins folder through
 * plugins_of. Nothing is cached, so a new scan reads the disk again. Failures are not reported: an
 * unknown home or an unreadable place just means fewer results.
 */
#include "plugin/ide_discovery.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <tuple>

#include "lib/core/utf8.h"

namespace tavrin::plugin {
namespace fs = std::filesystem;
namespace {

// Matched as case-sensitive prefixes. Neither begins with the other, so their order does not
// matter.
constexpr std::string_view kProducts[] = {"IntelliJIdea", "IdeaIC"};

std::optional<fs::path> home_folder(const EnvLookup& env) {
    if (auto home = env("HOME"); home && !home->empty()) return fs::path(*home);
    // No HOME: the account's own entry, as the IDE itself would find it.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no limit; 16 KiB then stands in. An entry too big for
    // the buffer makes getpwuid_r fail, which counts as no home.
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry is no error to getpwuid_r: it returns 0 and leaves found null, so
    // both are checked.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
        found->pw_dir[0] == '\0') {
        return std::nullopt;
    }
    // pw_dir points into buffer, so the path has to be built before this function returns.
    return fs::path(found->pw_dir);
}

// An XDG base folder: the variable when it holds an absolute path, else the default under home.
fs::path xdg_folder(const EnvLookup& env, const char* name, const fs::path& home, const char* fallback) {
    // A relative value would depend on the working directory, so it is treated like an unset one.
    if (auto value = env(name); value && !value->empty() && fs::path(*value).is_absolute()) return fs::path(*value);
    return home / fallback;
}

// Decimal digits with an optional leading "+", within 32 bits.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // The limit is checked after each digit, so value is below 2^32 before it is multiplied
        // and cannot overflow 64 bits. "4294967295" passes; "4294967296" fails on its last digit.
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// 2025.2 is out, 2025.3 is in, and so is 2026.0, since a later major passes whatever its minor.
bool new_enough(const IdeName& name) { return name.major > 2025 || (name.major == 2025 && name.minor >= 3); }

}  // namespace

fs::path JetBrainsDir::plugins_of(std::string_view ide_name) const {
    fs::path folder = plugins / fs::path(std::string(ide_name));
    // Joining an empty suffix would leave a trailing slash on the path, hence the separate case.
    return plugins_suffix.empty() ? folder : folder / plugins_suffix;
}

EnvLookup process_env() {
    return [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (!value) return std::nullopt;
        return std::string(value);
    };
}

std::vector<JetBrainsDir> jetbrains_config_dir(const EnvLookup& env) {
    auto home = home_folder(env);
    if (!home) return {};
    if (auto appdata = env("APPDATA")) {
        fs::path base = fs::path(*appdata) / "JetBrains";
        return {JetBrainsDir{base, base, "plugins"}};
    }
    return {JetBrainsDir{xdg_folder(env, "XDG_CONFIG_HOME", *home, ".config") / "JetBrains",
                         xdg_folder(env, "XDG_DATA_HOME", *home, ".local/share") / "JetBrains", ""}};
}

std::optional<IdeName> parse_ide_folder_name(std::string_view name) {
    IdeName out;
    for (auto prefix : kProducts) {
        if (name.starts_with(prefix)) {
            out.product = std::string(prefix);
            name.remove_prefix(prefix.size());
            break;
        }
    }
    if (out.product.empty()) return std::nullopt;

    std::string_view major_text = name;
    std::string_view minor_text = "0";
    // "2025.3.1" splits into major "2025" and "3.1", which is cut to minor "3". Without a dot,
    // "2026" reads as 2026.0. "2025." is refused, and so is "2025.3-old", because parse_u32 takes
    // no other characters.
    if (auto dot = name.find('.'); dot != std::string_view::npos) {
        major_text = name.substr(0, dot);
        minor_text = name.substr(dot + 1);
        minor_text = minor_text.substr(0, minor_text.find('.'));
        if (minor_text.empty()) return std::nullopt;
    }
    auto major = parse_u32(major_text);
    auto minor = parse_u32(minor_text);
    if (!major || !minor) return std::nullopt;
    out.major = *major;
    out.minor = *minor;
    return out;
}

std::vector<IdeInstall> scan_ide_installs(const std::vector<JetBrainsDir>& places) {
    std::vector<IdeInstall> found;
    for (const auto& place : places) {
        std::error_code ec;
        fs::directory_iterator it(place.configs, ec);
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            // Separate from ec, which speaks for the listing: a failure here skips this entry
            // alone.
            std::error_code kind_ec;
            if (!it->is_directory(kind_ec) || kind_ec) continue;  // follows links
            std::string name = it->path().filename().string();
            if (!is_valid_utf8(name)) continue;
            auto ide = parse_ide_folder_name(name);
            if (!ide || !new_enough(*ide)) continue;
            // ide_version is rebuilt from the two numbers, so a folder ending in 2025.3.1 shows as
            // "2025.3", while the path keeps the full folder name.
            found.push_back(IdeInstall{ide->major, ide->minor, ide->product,
                                       std::to_string(ide->major) + "." + std::to_string(ide->minor),
                                       place.plugins_of(name)});
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const IdeInstall& a, const IdeInstall& b) {
        // Compared as numbers, so 2025.10 comes before 2025.9, which a text comparison would
        // reverse.
        return std::tie(a.major, a.minor) > std::tie(b.major, b.minor);
    });
    return found;
}

}  // namespace tavrin::plugin
