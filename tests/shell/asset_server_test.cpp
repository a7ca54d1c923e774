/*
 * Checks how a request path is matched to an entry of an asset table and that the
 * Brotli-compressed bytes kept there come back unchanged. FakeAssetTable compresses plain texts
 * when it is built, and serve_asset picks an entry and unpacks it, so a body comparison covers the
 * whole round trip. Path cases and exact-byte cases share one table, while tests that need a large
 * or incomplete one build their own.
 */
#include "shell/asset_server.h"

#include <gtest/gtest.h>

#include "fake_assets.h"

namespace tavrin::shell {
namespace {

using test::FakeAssetTable;

// The Polish letters take two bytes each in UTF-8, so a body cut or measured by characters would
// not compare equal.
const std::string kScript = "import{a}from'./event-B0rh8ocK.js';console.log(\"zażółć\");\n";

const FakeAssetTable& table() {
    static const FakeAssetTable instance{
        {"/index.html", "<!doctype html><title>main</title>"},
        {"/consent.html", "<!doctype html><title>consent</title>"},
        {"/assets/main-BsqjxNq9.js", kScript},
        {"/assets/main-D8-MxPyr.css", "body{margin:0}"},
        {"/assets/font-DMJ8VG8y.woff2", std::string("wOF2\0\x01\xff", 7)},
        {"/docs/index.html", "docs"},
        {"/a b.html", "spaced"},
    };
    return instance;
}

std::string body_of(const ServedAsset& asset) { return {asset.body.begin(), asset.body.end()}; }

TEST(AssetServer, ServesByRequestPathWithFallbacks) {
    struct Case {
        const char* name;
        const char* request;
        const char* key;
        const char* mime;
    } cases[] = {
        {"root", "/", "/index.html", "text/html"},
        {"empty path", "", "/index.html", "text/html"},
        {"page by name", "/consent.html", "/consent.html", "text/html"},
        {"page without extension", "/consent", "/consent.html", "text/html"},
        {"trailing slash removed once", "/consent/", "/consent.html", "text/html"},
        {"folder index", "/docs", "/docs/index.html", "text/html"},
        {"unknown script serves the page as HTML", "/assets/x.js", "/index.html", "text/html"},
        {"two trailing slashes are not a page name", "/consent//", "/index.html", "text/html"},
        {"percent escapes decoded", "/a%20b.html", "/a b.html", "text/html"},
        {"escaped page name with fallback", "/%63onsent", "/consent.html", "text/html"},
        {"malformed escape left alone", "/a%2", "/index.html", "text/html"},
        {"script", "/assets/main-BsqjxNq9.js", "/assets/main-BsqjxNq9.js", "text/javascript"},
        {"style sheet", "/assets/main-D8-MxPyr.css", "/assets/main-D8-MxPyr.css", "text/css"},
        {"font", "/assets/font-DMJ8VG8y.woff2", "/assets/font-DMJ8VG8y.woff2", "font/woff2"},
    };
    // Cases worth tracing: "/consent/" loses one slash and then matches with ".html" added, while
    // "/consent//" still ends in a slash and falls through to the main page. "%63" is the letter
    // c.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto served = serve_asset(table(), c.request);
        ASSERT_TRUE(served.ok()) << served.error().text();
        EXPECT_EQ(served->key, c.key);
        EXPECT_EQ(served->mime, c.mime);
    }
}

TEST(AssetServer, DecompressesExactBytes) {
    auto script = serve_asset(table(), "/assets/main-BsqjxNq9.js");
    ASSERT_TRUE(script.ok());
    EXPECT_EQ(body_of(*script), kScript);

    auto font = serve_asset(table(), "/assets/font-DMJ8VG8y.woff2");
    ASSERT_TRUE(font.ok());
    // The explicit length 7 keeps the zero byte and the two after it; from the bare literal the
    // string would end after "wOF2".
    EXPECT_EQ(body_of(*font), std::string("wOF2\0\x01\xff", 7));
}

TEST(AssetServer, LargeBodyDecodesInFull) {
    std::string big;
    // 7919 % 26 is 15, so the text steps a, p, e and so on through the alphabet and repeats after
    // 26 letters. It packs very small, which makes the output far larger than the input. The
    // largest product, about 1.58 billion, still fits a 32-bit int.
    for (int i = 0; i < 200000; ++i) big += static_cast<char>('a' + (i * 7919) % 26);
    FakeAssetTable large{{"/index.html", big}};
    auto served = serve_asset(large, "/");
    ASSERT_TRUE(served.ok());
    EXPECT_EQ(body_of(*served), big);
}

TEST(AssetServer, FailsWithoutPageOrOnBrokenData) {
    FakeAssetTable no_page{{"/consent.html", "x"}};
    // Unknown paths normally end at "/index.html"; with no such entry the lookup has nothing left
    // to serve.
    EXPECT_FALSE(serve_asset(no_page, "/missing").ok());

    auto compressed = test::brotli_compress("hello world, hello world");
    // Half a stream is valid as far as it goes, so the decoder must report the missing end instead
    // of returning partial text.
    EXPECT_FALSE(brotli_decompress(std::span(compressed).first(compressed.size() / 2)).ok());
    const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff};
    EXPECT_FALSE(brotli_decompress(garbage).ok());
}

}  // namespace
}  // namespace tavrin::shell
