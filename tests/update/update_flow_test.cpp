// From the feed to the install folder: a signed archive offered over https
// is found, downloaded, verified and installed by the Linux installer.
#include <gtest/gtest.h>

#include "lib/async/block_on.h"
#include "platform/linux/update_installer_linux.h"
#include "plugin/tls_server.h"
#include "support/temp_tree.h"
#include "lib/core/base64.h"
#include "update/minisign_tool.h"
#include "update/tar_builder.h"
#include "update/updater.h"

namespace tavrin::update {
namespace {

using plugin::testing::TlsServer;

// Uses the real signing tool, a real TLS server and the real Linux installer together, so it
// catches disagreements between the parts that tests with a fake installer cannot show.
TEST(UpdateFlowTest, SignedArchiveFromTheFeedEndsInstalled) {
    test::TempTree tree;
    // An older installation with different contents in both files, so the checks at the end can
    // tell replaced files from untouched ones.
    tree.write("prefix/bin/tavrin-desktop", "program 0.2.0");
    tree.write("prefix/lib/tavrin-desktop/livekit/sdk.so", "sdk 0.2.0");
    TlsServer server(tree.mkdir("certs"));
    ASSERT_TRUE(server.ok()) << server.error();
    std::string error;
    auto key = testing::generate_key(tree.root(), "release", error);
    ASSERT_TRUE(key) << error;

    // Entry names are relative to the prefix: bin/tavrin-desktop has to land on
    // prefix/bin/tavrin-desktop, although the installer is given just the path of the program.
    const std::string archive = testing::TarBuilder()
                                    .file("bin/tavrin-desktop", "program 0.3.0", 0755)
                                    .file("lib/tavrin-desktop/livekit/sdk.so", "sdk 0.3.0")
                                    .finish();
    // The signature covers the finished archive bytes, so signing comes after finish and the
    // server must offer the very same string.
    auto sig = testing::sign(*key, tree.root(), archive, false, error);
    ASSERT_TRUE(sig) << error;
    server.route("/files/tavrin-0.3.0.tar.gz", TlsServer::response("200 OK", archive));
    // The signature file is text of several lines, so the manifest carries it base64-encoded,
    // which needs no JSON escaping.
    server.route("/v2/latest.json",
                 TlsServer::response("200 OK", R"({"version":"v0.3.0","platforms":{"linux-x86_64":{"url":")" +
                                                   server.url("/files/tavrin-0.3.0.tar.gz") + R"(","signature":")" +
                                                   base64_encode(*sig) + R"("}}})"));

    platform::LinuxUpdateInstaller installer(tree / "prefix/bin/tavrin-desktop");
    UpdaterConfig config;
    config.endpoint = server.url("/v2/latest.json");
    config.pubkey = key->configured();
    config.current_version = "0.2.0";
    config.target = "linux-x86_64";
    // The server's certificate is issued by its own test CA; without this file the TLS handshake
    // would fail.
    config.http.ca_file = server.ca_file().string();
    // A plain pointer: the installer is declared before the updater so that it outlives it.
    config.installer = &installer;
    auto updater = Updater::create(config);
    ASSERT_TRUE(updater.ok()) << updater.error().text();

    auto found = async::block_on(updater->check());
    // Two layers are checked: ok() says that the feed was read, has_value() that it offers
    // something newer than 0.2.0. The message tells the two failures apart.
    ASSERT_TRUE(found.ok() && found->has_value()) << (found ? "nothing newer" : found.error().text());
    auto bytes = async::block_on(updater->download(**found));
    ASSERT_TRUE(bytes.ok()) << bytes.error().text();
    auto installed = updater->install(*bytes);
    ASSERT_TRUE(installed.ok()) << installed.error().text();

    // Both the program and the library must change, since an install that replaced just one would
    // leave mixed versions.
    EXPECT_EQ(test::read_file(tree / "prefix/bin/tavrin-desktop"), "program 0.3.0");
    EXPECT_EQ(test::read_file(tree / "prefix/lib/tavrin-desktop/livekit/sdk.so"), "sdk 0.3.0");
}

}  // namespace
}  // namespace tavrin::update
