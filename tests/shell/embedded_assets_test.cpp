// The generated asset table of this build served through the shell.
#include <gtest/gtest.h>

#include "shell/app_context.h"
#include "shell/asset_server.h"

namespace tavrin::shell {
namespace {

TEST(EmbeddedAssets, EveryEntryServesWithItsType) {
    const AppContext ctx = build_app_context();
    ASSERT_NE(ctx.assets, nullptr);
    // An empty table would let the loop below pass without checking anything.
    ASSERT_FALSE(ctx.assets->all().empty());
    for (const auto& entry : ctx.assets->all()) {
        SCOPED_TRACE(std::string(entry.path));
        auto served = serve_asset(*ctx.assets, entry.path);
        ASSERT_TRUE(served.ok()) << served.error().text();
        // A successful result alone proves little, because an unknown path is answered with the
        // main page; the key shows that the entry itself was found.
        EXPECT_EQ(served->key, entry.path);
        EXPECT_FALSE(served->body.empty());
        // An asset with a new kind of extension needs a type of its own to pass here.
        EXPECT_NE(served->mime, "application/octet-stream");
    }
    auto page = serve_asset(*ctx.assets, "/");
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(page->key, "/index.html");
    auto consent = serve_asset(*ctx.assets, "/consent");
    ASSERT_TRUE(consent.ok());
    EXPECT_EQ(consent->key, "/consent.html");
}

}  // namespace
}  // namespace tavrin::shell
