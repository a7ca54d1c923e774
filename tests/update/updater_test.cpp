/*
 * Tests Updater against a local TLS server, with real minisign signatures and a fake installer
 * that records what it is given. The fixture makes one key and one signature for a fixed artifact,
 * and config() returns settings that work with them. A test then changes a single thing, such as a
 * route, a signature or a setting, and follows the path from create through check and download to
 * install. Failures are matched on part of their text, so that each one is seen to come from the
 * intended cause.
 */
#include "update/updater.h"

#include <gtest/gtest.h>

#include "lib/async/block_on.h"
#include "plugin/tls_server.h"
#include "platform/fake/fake_update_installer.h"
#include "support/temp_tree.h"
#include "lib/core/base64.h"
#include "update/minisign_tool.h"

namespace tavrin::update {
namespace {

using plugin::testing::TlsServer;
using testing::MinisignKey;

// 25 bytes of text and 5000 of filler make 5025 bytes, enough to exceed the 1000-byte cap used in
// one of the download tests.
const std::string kArtifact = "a signed update artifact\n" + std::string(5000, 'z');

// The values are pasted in without JSON escaping, so they must not contain quotes or backslashes;
// versions, URLs and base64 text do not.
std::string manifest(const std::string& version, const std::string& url, const std::string& signature) {
    return R"({"version":")" + version + R"(","notes":"Nowa wersja","pub_date":"2026-12-18T09:00:00Z",)" +
           R"("platforms":{"linux-x86_64":{"url":")" + url + R"(","signature":")" + signature + R"("}}})";
}

// A feed over https with a test CA, a release key and the artifact's signature.
class UpdaterTest : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so tests can rely on a running
    // server, a key and a signature of kArtifact.
    void SetUp() override {
        ASSERT_TRUE(server_.ok()) << server_.error();
        std::string error;
        auto key = testing::generate_key(keys_.root(), "release", error);
        ASSERT_TRUE(key) << error;
        key_ = *key;
        auto sig = testing::sign(key_, keys_.root(), kArtifact, false, error);
        ASSERT_TRUE(sig) << error;
        signature_ = base64_encode(*sig);
    }

    // Builds a new copy for each call, so a change made by one test case does not leak into the
    // next.
    UpdaterConfig config() {
        UpdaterConfig c;
        c.endpoint = server_.url("/v2/latest.json");
        c.pubkey = key_.configured();
        c.current_version = "0.2.0";
        c.target = "linux-x86_64";
        c.http.ca_file = server_.ca_file().string();
        // A plain pointer to the fixture's installer, which lets a test read the recorded installs
        // and set the next result.
        c.installer = &installer_;
        return c;
    }

    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns one. The value is taken in either case, so pass only settings that create accepts;
    // tests of refused settings call create themselves.
    Updater updater(UpdaterConfig c) {
        auto made = Updater::create(std::move(c));
        EXPECT_TRUE(made.ok()) << made.error().text();
        return std::move(made).value();
    }
    Updater updater() { return updater(config()); }

    // Always offers the signature of kArtifact, so a download passes only if the URL serves
    // exactly those bytes.
    void offer(const std::string& version, const std::string& url) {
        server_.route("/v2/latest.json", TlsServer::response("200 OK", manifest(version, url, signature_)));
    }

    test::TempTree keys_;
    // Must be declared before server_, whose initializer uses this folder; members are constructed
    // in the order of their declaration.
    test::TempTree certs_;
    TlsServer server_{certs_.root()};
    MinisignKey key_;
    std::string signature_;
    platform::fake::FakeUpdateInstaller installer_;
};

// The feed says "v0.3.0" and the result "0.3.0": the leading v is dropped. The URL and the
// signature come through unchanged, the signature still in base64.
TEST_F(UpdaterTest, CheckFindsANewerVersion) {
    offer("v0.3.0", server_.url("/files/tavrin-0.3.0.tar.gz"));
    auto found = async::block_on(updater().check());
    ASSERT_TRUE(found.ok()) << found.error().text();
    ASSERT_TRUE(found->has_value());
    const FoundUpdate& u = **found;
    EXPECT_EQ(u.version, "0.3.0");
    EXPECT_EQ(u.current_version, "0.2.0");
    EXPECT_EQ(u.notes, "Nowa wersja");
    EXPECT_EQ(u.pub_date, "2026-12-18T09:00:00Z");
    EXPECT_EQ(u.url, server_.url("/files/tavrin-0.3.0.tar.gz"));
    EXPECT_EQ(u.signature, signature_);
}

TEST_F(UpdaterTest, CheckFindsNothingNewer) {
    // Compared with 0.2.0 by semantic versioning: the same version, the same with a v, a
    // pre-release that sorts before its release, an older one, and build metadata that does not
    // count. Each is a successful check with an empty result, not an error.
    for (const char* version : {"0.2.0", "v0.2.0", "0.2.0-rc.9", "0.1.9", "0.2.0+rebuild"}) {
        SCOPED_TRACE(version);
        offer(version, server_.url("/files/a.tar.gz"));
        auto found = async::block_on(updater().check());
        ASSERT_TRUE(found.ok()) << found.error().text();
        EXPECT_FALSE(found->has_value());
    }
}

// Version 9.0.0 is far above 0.2.0, so in the rows that use it the missing platform or the plain
// http address must be the cause, not a version that is too old.
TEST_F(UpdaterTest, CheckFailuresAreReadable) {
    struct Case {
        const char* name;
        std::string response;
        const char* error_part;
    } cases[] = {
        {"not found", TlsServer::response("404 Not Found", "nope"), "404 Not Found"},
        {"server error", TlsServer::response("500 Internal Server Error", "{}"), "500"},
        {"bad JSON", TlsServer::response("200 OK", "{\"version\": "), "invalid update manifest: invalid JSON"},
        {"no entry for us",
         TlsServer::response("200 OK", R"({"version":"9.0.0","platforms":{"windows-x86_64":{"url":"https://x/a","signature":"c2ln"}}})"),
         "nothing for this system"},
        {"download over plain http",
         TlsServer::response("200 OK", manifest("9.0.0", "http://download.example/a.tar.gz", "c2ln")),
         "must be an https address"},
    };
    // The same path is routed anew for each case and a new updater asks it, so no case sees the
    // answer of the one before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.route("/v2/latest.json", c.response);
        auto found = async::block_on(updater().check());
        ASSERT_FALSE(found.ok());
        EXPECT_NE(found.error().text().find(c.error_part), std::string::npos) << found.error().text();
    }
}

// Download returns the body just as it was served, and install passes it to the installer without
// changes.
TEST_F(UpdaterTest, DownloadReturnsVerifiedBytesAndInstallHandsThemOver) {
    offer("0.3.0", server_.url("/files/a.tar.gz"));
    server_.route("/files/a.tar.gz", TlsServer::response("200 OK", kArtifact));
    auto u = updater();
    auto found = async::block_on(u.check());
    ASSERT_TRUE(found.ok() && found->has_value());
    auto bytes = async::block_on(u.download(**found));
    ASSERT_TRUE(bytes.ok()) << bytes.error().text();
    EXPECT_EQ(*bytes, kArtifact);

    ASSERT_TRUE(u.install(*bytes).ok());
    EXPECT_EQ(installer_.installs(), std::vector<std::string>{kArtifact});
    // Set after the first install has been checked, so one updater shows both outcomes. The
    // installer's error text must reach the caller as it is.
    installer_.set_install_result(Error("disk full"));
    auto st = u.install(*bytes);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text(), "disk full");
}

// Covers the ways a signature can fail to prove the file: other bytes, another key, and text that
// cannot be read as a signature.
TEST_F(UpdaterTest, DownloadRefusesWhatIsNotProven) {
    std::string error;
    auto stranger = testing::generate_key(keys_.root(), "stranger", error);
    ASSERT_TRUE(stranger) << error;
    // A sound signature of the right bytes by the wrong key, so the key is the sole reason left to
    // refuse it.
    auto foreign = testing::sign(*stranger, keys_.root(), kArtifact, false, error);
    ASSERT_TRUE(foreign) << error;

    struct Case {
        const char* name;
        std::string body;
        std::string signature;
        const char* error_part;
    } cases[] = {
        {"tampered artifact", kArtifact + "!", signature_, "does not match the downloaded file"},
        {"signed by another key", kArtifact, base64_encode(*foreign), "not with the update key"},
        {"signature not base64", kArtifact, "***", "not valid base64"},
        {"signature garbage", kArtifact, base64_encode("garbage"), "invalid update signature"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.route("/files/a.tar.gz", TlsServer::response("200 OK", c.body));
        // Built by hand rather than through check, so each case reaches download with exactly the
        // signature it names.
        FoundUpdate u{.version = "0.3.0", .current_version = "0.2.0", .url = server_.url("/files/a.tar.gz"),
                      .signature = c.signature};
        auto bytes = async::block_on(updater().download(u));
        ASSERT_FALSE(bytes.ok());
        EXPECT_NE(bytes.error().text().find(c.error_part), std::string::npos) << bytes.error().text();
    }
    // A refused download must not have reached the installer by any side path.
    EXPECT_TRUE(installer_.installs().empty());
}

// Covers an answer with an error status and a body that is too long; both must come back as
// errors, not as short or empty data.
TEST_F(UpdaterTest, DownloadFailuresAreReadable) {
    FoundUpdate u{.version = "0.3.0", .current_version = "0.2.0", .url = server_.url("/files/missing.tar.gz"),
                  .signature = signature_};
    auto missing = async::block_on(updater().download(u));
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().text().find("404"), std::string::npos) << missing.error().text();

    // Larger than the cap: stopped while it arrives.
    server_.route("/files/a.tar.gz", TlsServer::response("200 OK", kArtifact));
    u.url = server_.url("/files/a.tar.gz");
    auto c = config();
    // The artifact is 5025 bytes and its signature is right, so the cap is the one thing that can
    // make this download fail.
    c.max_artifact_bytes = 1000;
    auto too_large = async::block_on(updater(c).download(u));
    EXPECT_FALSE(too_large.ok());
}

// The plain server offers the right artifact, so the signature check alone would accept it. The
// refusal must come from the change of scheme.
TEST_F(UpdaterTest, HttpsDownloadNeverFollowsARedirectToHttp) {
    TlsServer plain{TlsServer::Plain{}};
    ASSERT_TRUE(plain.ok()) << plain.error();
    plain.route("/a.tar.gz", TlsServer::response("200 OK", kArtifact));
    server_.route("/files/a.tar.gz",
                  TlsServer::response("302 Found", "", {"Location: " + plain.url("/a.tar.gz")}));
    FoundUpdate u{.version = "0.3.0", .current_version = "0.2.0", .url = server_.url("/files/a.tar.gz"),
                  .signature = signature_};
    auto bytes = async::block_on(updater().download(u));
    EXPECT_FALSE(bytes.ok());
    // An error alone would not prove the point: the empty request list shows that the http address
    // was never contacted.
    EXPECT_TRUE(plain.requests().empty());
}

// With a feed on the local plain server, both the check and the download work over http. The same
// scheme with another host is refused.
TEST_F(UpdaterTest, PlainHttpWorksOnLoopbackOnly) {
    TlsServer plain{TlsServer::Plain{}};
    ASSERT_TRUE(plain.ok()) << plain.error();
    plain.route("/v2/latest.json", TlsServer::response("200 OK", manifest("1.0.0", plain.url("/a.tar.gz"), signature_)));
    plain.route("/a.tar.gz", TlsServer::response("200 OK", kArtifact));
    auto c = config();
    c.endpoint = plain.url("/v2/latest.json");
    auto u = updater(c);
    auto found = async::block_on(u.check());
    ASSERT_TRUE(found.ok() && found->has_value()) << (found ? "nothing newer" : found.error().text());
    auto bytes = async::block_on(u.download(**found));
    ASSERT_TRUE(bytes.ok()) << bytes.error().text();

    c.endpoint = "http://download.example/v2/latest.json";
    // The refusal comes from create, so a bad feed address shows up at once and not at the first
    // check.
    auto refused = Updater::create(c);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().text().find("https"), std::string::npos);
}

// Each case starts from working settings and spoils one field, so the error can be traced to that
// field. The lambdas capture nothing, which lets them convert to the plain function pointer in
// Case.
TEST_F(UpdaterTest, CreateRefusesAnUnusableConfiguration) {
    struct Case {
        const char* name;
        void (*change)(UpdaterConfig&);
        const char* error_part;
    } cases[] = {
        {"empty key", [](UpdaterConfig& c) { c.pubkey = ""; }, "invalid update public key"},
        {"garbage key", [](UpdaterConfig& c) { c.pubkey = "bm90IGEga2V5"; }, "invalid update public key"},
        {"bad current version", [](UpdaterConfig& c) { c.current_version = "0.2"; }, "invalid current version"},
        {"feed not a URL", [](UpdaterConfig& c) { c.endpoint = "latest.json"; }, "https"},
        {"no target", [](UpdaterConfig& c) { c.target = ""; }, "no update target"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cfg = config();
        c.change(cfg);
        auto made = Updater::create(cfg);
        ASSERT_FALSE(made.ok());
        EXPECT_NE(made.error().text().find(c.error_part), std::string::npos) << made.error().text();
    }
    // A missing installer is no reason for create to fail: updater() expects success here, and the
    // error appears when install is called.
    auto cfg = config();
    cfg.installer = nullptr;
    auto without = updater(cfg);
    EXPECT_FALSE(without.install("x").ok());
}

}  // namespace
}  // namespace tavrin::update
