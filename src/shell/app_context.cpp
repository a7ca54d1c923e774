/*
 * Fills one AppContext from fixed names, sizes and plugin settings plus the version, feed address
 * and public key of the build identity. make_app_context writes the updater's endpoint into the
 * plugins JSON and update_manifest_url reads that entry back, so both must agree on its shape.
 */
#include "shell/app_context.h"

#include "lib/settings/build_identity.h"
#include "shell/default_icon.h"

namespace tavrin::shell {

std::string AppContext::update_manifest_url() const {
    const auto& endpoints = config.plugins.at("updater").at("endpoints");
    return endpoints.at(0).get<std::string>();
}

AppContext make_app_context(const EmbeddedAssetTable& assets) {
    AppContext ctx;

    WindowSettings main;
    main.label = "main";
    main.url = "index.html";
    main.title = "Zadivavo Tavrin";
    main.width = 420;
    main.height = 560;
    main.min_width = 400;
    main.min_height = 520;
    main.center = true;

    ctx.config.product_name = "tavrin";
    ctx.config.version = std::string(app_version());
    ctx.config.identifier = "app.tavrin.desktop";
    ctx.config.windows = {main};
    // Pairs in braces become JSON objects, while a lone string in inner braces becomes a
    // one-element array, which at(0) in update_manifest_url depends on.
    ctx.config.plugins = {
        {"deep-link", {{"desktop", {{"schemes", {"tavrin"}}}}}},
        {"updater",
         {{"endpoints", {std::string(update_feed_base_url()) + "/v2/latest.json"}},
          {"pubkey", std::string(updater_public_key())}}},
    };
    ctx.config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                               "icons/icon.icns", "icons/icon.ico"};

    ctx.package.product_name = "tavrin";
    ctx.package.version = std::string(app_version());
    ctx.package.authors = "";
    ctx.package.description = "tavrin Desktop — natywna apka screen-share + remote control";
    ctx.package.package_name = "tavrin-desktop";

    ctx.access = &CommandAccessList::instance();
    // Borrowed, not owned: the table has to outlive the context.
    ctx.assets = &assets;
    ctx.default_icon_size = 32;
    ctx.default_icon_rgba = draw_default_icon(ctx.default_icon_size);
    return ctx;
}

}  // namespace tavrin::shell
