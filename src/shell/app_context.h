// The compiled-in configuration: identity, the "main" window, component
// settings, per-window grants of built-in commands and the embedded assets.
// Built once at start-up and never changed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/window_system.h"
#include "shell/access_list.h"
#include "shell/embedded_assets.h"

namespace tavrin::shell {

using WindowSettings = platform::WindowSettings;

struct PackageRecord {
    std::string product_name;
    std::string version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct AppConfiguration {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowSettings> windows;  // created at start
    nlohmann::json plugins;               // {"deep-link": ..., "updater": ...}
    std::vector<std::string> bundle_icons;
};

struct AppContext {
    AppConfiguration config;
    PackageRecord package;
    const CommandAccessList* access;
    const EmbeddedAssetTable* assets;
    std::vector<std::uint8_t> default_icon_rgba;  // 32x32 RGBA
    int default_icon_size = 32;

    // The manifest address of the update feed (the updater's one endpoint).
    std::string update_manifest_url() const;
};

AppContext build_app_context();
// The same configuration over another asset table (tests, tools).
AppContext make_app_context(const EmbeddedAssetTable& assets);

}  // namespace tavrin::shell
