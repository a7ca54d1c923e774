/*
 * Verifies the application context built by make_app_context: identity, main window settings,
 * plugin configuration and the default icon. Each test supplies a small fake asset table and
 * inspects the returned object directly, without starting an application. The updater key is
 * unpacked through both of its base64 layers, and the icon is probed pixel by pixel.
 */
#include "shell/app_context.h"

#include <glib.h>
#include <gtest/gtest.h>

#include "fake_assets.h"

namespace tavrin::shell {
namespace {

TEST(AppContext, IdentityAndMainWindow) {
    test::FakeAssetTable assets{{"/index.html", "x"}};
    const AppContext ctx = make_app_context(assets);
    EXPECT_EQ(ctx.config.product_name, "tavrin");
    EXPECT_EQ(ctx.config.version, "0.2.0");
    EXPECT_EQ(ctx.config.identifier, "app.tavrin.desktop");
    EXPECT_EQ(ctx.package.package_name, "tavrin-desktop");
    EXPECT_EQ(ctx.package.authors, "");
    EXPECT_EQ(ctx.package.description, "tavrin Desktop — natywna apka screen-share + remote control");
    // The context holds a pointer to the caller's table, not a copy, so the table must outlive the
    // context.
    EXPECT_EQ(ctx.assets, &assets);
    EXPECT_EQ(ctx.access, &CommandAccessList::instance());

    ASSERT_EQ(ctx.config.windows.size(), 1u);
    const auto& main = ctx.config.windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.url, "index.html");
    EXPECT_EQ(main.title, "Zadivavo Tavrin");
    EXPECT_EQ(main.width, 420);
    EXPECT_EQ(main.height, 560);
    EXPECT_EQ(main.min_width, 400);
    EXPECT_EQ(main.min_height, 520);
    EXPECT_FALSE(main.max_width || main.max_height || main.x || main.y);
    EXPECT_TRUE(main.center && main.visible && main.focus && main.resizable && main.decorations);
    EXPECT_FALSE(main.transparent || main.always_on_top || main.skip_taskbar || main.zoom_hotkeys);
}

TEST(AppContext, ComponentSettings) {
    test::FakeAssetTable assets{{"/index.html", "x"}};
    const AppContext ctx = make_app_context(assets);
    EXPECT_EQ(ctx.config.plugins["deep-link"], (nlohmann::json{{"desktop", {{"schemes", {"tavrin"}}}}}));
    const auto& updater = ctx.config.plugins["updater"];
    EXPECT_EQ(updater.size(), 2u);
    EXPECT_EQ(ctx.update_manifest_url(), std::string(TAVRIN_UPDATE_BASE_URL) + "/v2/latest.json");
    EXPECT_EQ(updater["endpoints"], nlohmann::json::array({ctx.update_manifest_url()}));

    // base64 of "untrusted comment: ...\n" + base64("Ed" + key id + key) + "\n"
    const std::string pubkey = updater["pubkey"].get<std::string>();
    // Base64 turns 3 bytes into 4 characters. The text is a 55-byte comment, a newline, 56
    // characters of key and a newline: 113 bytes, padded to 152 characters.
    EXPECT_EQ(pubkey.size(), 152u);
    gsize size = 0;
    // GLib allocates the result and reports its length separately. The length is needed because
    // decoded data may contain zero bytes, and the buffer must go back through g_free.
    guchar* raw = g_base64_decode(pubkey.c_str(), &size);
    std::string text(reinterpret_cast<char*>(raw), size);
    g_free(raw);
    ASSERT_TRUE(text.starts_with("untrusted comment: minisign public key ")) << text;
    auto newline = text.find('\n');
    ASSERT_NE(newline, std::string::npos);
    std::string key_line = text.substr(newline + 1);
    ASSERT_TRUE(key_line.ends_with("\n"));
    key_line.pop_back();
    guchar* key = g_base64_decode(key_line.c_str(), &size);
    // 42 bytes are the 2-byte algorithm tag, an 8-byte key id and a 32-byte public key.
    EXPECT_EQ(size, 42u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 2), "Ed");
    g_free(key);
}

TEST(AppContext, DefaultIcon) {
    test::FakeAssetTable assets{{"/index.html", "x"}};
    const AppContext ctx = make_app_context(assets);
    ASSERT_EQ(ctx.default_icon_size, 32);
    ASSERT_EQ(ctx.default_icon_rgba.size(), 4096u);
    // Rows of 32 pixels, 4 bytes each, with alpha last: pixel (16, 16) starts at byte 2112, so its
    // alpha is byte 2115.
    auto alpha = [&](int x, int y) { return ctx.default_icon_rgba[(y * 32 + x) * 4 + 3]; };
    auto green = [&](int x, int y) {
        const auto* p = &ctx.default_icon_rgba[(y * 32 + x) * 4];
        return p[1] > p[0] && p[1] > p[2];
    };
    EXPECT_EQ(alpha(0, 0), 0);       // transparent corner
    EXPECT_EQ(alpha(16, 16), 255);   // dot
    EXPECT_TRUE(green(16, 16));
    EXPECT_EQ(alpha(22, 16), 0);     // gap between dot and ring
    EXPECT_GT(alpha(25, 16), 200);   // ring
    EXPECT_EQ(alpha(28, 16), 0);     // gap between ring and arc
    EXPECT_GT(alpha(2, 16), 0);      // the arc on the left...
    // About 14 pixels from the centre, the same radius as (2, 16), so the two probes tell an open
    // arc from a closed circle.
    EXPECT_EQ(alpha(26, 26), 0);     // ...is open at the lower right
}

}  // namespace
}  // namespace tavrin::shell
