/*
 * Runs the updater against a local TLS server, from reading a feed manifest to handing a verified
 * file to a fake installer. The fixture makes a signing key and a signature for version 0.3.0.
 * Tests route a manifest or artifact on the server, build an Updater from a config, and then drive
 * check, download and install, blocking on the asynchronous ones. Refusals are judged by a part of
 * the error text, and several tests also count artifact requests and list the files left in the
 * download folder. The last test needs no server and puts a table of addresses through the URL
 * rule alone.
 */
#include "update/updater.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "lib/async/block_on.h"
#include "plugin/tls_server.h"
#include "platform/fake/fake_update_installer.h"
#include "support/temp_tree.h"
#include "lib/core/base64.h"
#include "update/feed_config.h"
#include "update/minisign_tool.h"

namespace tavrin::update {
namespace {

namespace fs = std::filesystem;
using plugin::testing::TlsServer;
using testing::MinisignKey;

// 25 bytes of text plus 5000 of filler, 5025 in all. The size matters: the tests cut it at 4000
// bytes, halve it, and set a cap of 1000 below it, so a much shorter artifact would make those
// cases meaningless.
const std::string kArtifact = "a signed update artifact\n" + std::string(5000, 'z');

// The arguments are pasted in without JSON escaping, so a quote or backslash in one would break
// the manifest. The only platform entry is linux-x86_64.
std::string manifest(const std::string& version, const std::string& url, const std::string& signature) {
    return R"({"version":")" + version + R"(","notes":"Nowa wersja","pub_date":"2026-12-18T09:00:00Z",)" +
           R"("platforms":{"linux-x86_64":{"url":")" + url + R"(","signature":")" + signature + R"("}}})";
}

// A feed over https with a test CA, a release key and the artifact's signature.
class UpdaterTest : public ::testing::Test {
protected:
    // The order matters: signing needs key_, so the key is generated and stored first. An ASSERT
    // that fails here also keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(server_.ok()) << server_.error();
        std::string error;
        auto key = testing::generate_key(keys_.root(), "release", error);
        ASSERT_TRUE(key) << error;
        key_ = *key;
        // The default signature names 0.3.0, so it suits only an offer of that version. Tests that
        // offer another newer version sign their own.
        signature_ = signed_as(testing::release("0.3.0"));
    }

    // The base64 .minisig of `data` signed by `key` (the release key by default).
    std::string signed_as(const testing::Signing& how, const std::string& data = kArtifact,
                          const MinisignKey* key = nullptr) {
        // ASSERT cannot be used in a function that returns a value, so a signing failure is
        // recorded by EXPECT and value_or turns the missing signature into an empty one instead of
        // dereferencing nothing.
        std::string error;
        auto sig = testing::sign(key ? *key : key_, keys_.root(), data, how, error);
        EXPECT_TRUE(sig) << error;
        return base64_encode(sig.value_or(""));
    }

    // Builds the offer by hand, without a manifest or a call to check(), so that download() has to
    // do its own refusing. The running version is given as 0.2.0, and notes and date stay at their
    // defaults.
    FoundUpdate offered(const std::string& version, const std::string& signature,
                        const std::string& path = "/files/a.tar.gz") {
        return {.version = version, .current_version = "0.2.0", .url = server_.url(path), .signature = signature};
    }

    // What the downloads left in the installer's download folder.
    std::vector<std::string> downloads_left() const {
        // Directory order is unspecified, so the result suits a comparison with an empty list but
        // not with several names in a fixed order.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(downloads_.root())) names.push_back(e.path().filename().string());
        return names;
    }
    int artifact_requests() const {
        int n = 0;
        // Each match adds 1. Feed requests go to /v2/latest.json and are not counted. The total
        // covers the whole test, so a test that loops has to compare it with an earlier reading.
        for (const auto& r : server_.requests()) n += r.find("/files/") != std::string::npos;
        return n;
    }

    UpdaterConfig config() {
        auto c = testing::feed_config(server_, key_);
        // Only a pointer is stored: the fixture keeps ownership of the installer, which must
        // outlive an updater made from this config.
        c.installer = &installer_;
        return c;
    }

    Updater updater(UpdaterConfig c) {
        auto made = Updater::create(std::move(c));
        EXPECT_TRUE(made.ok()) << made.error().text();
        return std::move(made).value();
    }
    Updater updater() { return updater(config()); }

    // The signature is the fixture's one for 0.3.0 whatever version is passed, so a newer version
    // other than that would be offered with a signature that names a different release.
    void offer(const std::string& version, const std::string& url) {
        server_.route("/v2/latest.json", TlsServer::response("200 OK", manifest(version, url, signature_)));
    }

    // Declaration order counts here. The server and the installer are built from the roots of
    // certs_ and downloads_, so those folders must be declared earlier; destruction runs in
    // reverse, so both users go before their folders.
    test::TempTree keys_;
    test::TempTree certs_;
    TlsServer server_{certs_.root()};
    MinisignKey key_;
    std::string signature_;
    test::TempTree downloads_;
    platform::fake::FakeUpdateInstaller installer_{downloads_.root()};
};

TEST_F(UpdaterTest, CheckFindsANewerVersion) {
    // The feed says v0.3.0 while the signature names 0.3.0. The check must still match them and
    // report the version without its leading v.
    offer("v0.3.0", server_.url("/files/tavrin-0.3.0.tar.gz"));
    auto found = async::block_on(updater().check());
    ASSERT_TRUE(found.ok()) << found.error().text();
    ASSERT_TRUE(found->has_value());
    // Two layers are unwrapped: the result, which may be an error, and the optional inside it,
    // which is empty when nothing newer is offered.
    const FoundUpdate& u = **found;
    EXPECT_EQ(u.version, "0.3.0");
    EXPECT_EQ(u.current_version, "0.2.0");
    EXPECT_EQ(u.notes, "Nowa wersja");
    EXPECT_EQ(u.pub_date, "2026-12-18T09:00:00Z");
    EXPECT_EQ(u.url, server_.url("/files/tavrin-0.3.0.tar.gz"));
    EXPECT_EQ(u.signature, signature_);
}

TEST_F(UpdaterTest, CheckFindsNothingNewer) {
    // By semantic versioning a pre-release such as 0.2.0-rc.9 ranks below 0.2.0, and build
    // metadata such as +rebuild does not affect the order. The signature names 0.3.0 in these
    // passes, yet the outcome is "nothing newer" and not a mismatch error.
    for (const char* version : {"0.2.0", "v0.2.0", "0.2.0-rc.9", "0.1.9", "0.2.0+rebuild"}) {
        SCOPED_TRACE(version);
        offer(version, server_.url("/files/a.tar.gz"));
        auto found = async::block_on(updater().check());
        ASSERT_TRUE(found.ok()) << found.error().text();
        EXPECT_FALSE(found->has_value());
    }
}

TEST_F(UpdaterTest, CheckFailuresAreReadable) {
    // The last two cases offer 9.0.0, so being too old cannot be what stops them. The plain http
    // case has to fail on its address even though its signature is not a usable one either.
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same path is routed again on each pass, so the loop relies on the latest response
        // replacing the one before.
        server_.route("/v2/latest.json", c.response);
        auto found = async::block_on(updater().check());
        ASSERT_FALSE(found.ok());
        EXPECT_NE(found.error().text().find(c.error_part), std::string::npos) << found.error().text();
    }
}

TEST_F(UpdaterTest, DownloadGivesAPrivateVerifiedFileThatInstallHandsOverAndRemoves) {
    offer("0.3.0", server_.url("/files/a.tar.gz"));
    server_.route("/files/a.tar.gz", TlsServer::response("200 OK", kArtifact));
    auto u = updater();
    auto found = async::block_on(u.check());
    ASSERT_TRUE(found.ok() && found->has_value());
    // One offer is downloaded and installed twice, first with an installer that succeeds and then
    // with one that reports a full disk. The file must be gone after both.
    for (const auto& install_result : {Status{}, Status(Error("disk full"))}) {
        installer_.set_install_result(install_result);
        auto artifact = async::block_on(u.download(**found));
        ASSERT_TRUE(artifact.ok()) << artifact.error().text();
        // Not held in memory: the bytes are in a file of the installer's, only ours to read.
        const fs::path file = artifact->file.path();
        EXPECT_EQ(file.parent_path(), downloads_.root());
        // rfind with position 0 can match only at the start, so this is a prefix test; the rest of
        // the name is left open.
        EXPECT_EQ(file.filename().string().rfind(".tavrin-desktop-download-", 0), 0u) << file;
        EXPECT_EQ(test::read_file(file), kArtifact);
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        // st_mode also holds the file type, so the mask keeps just the permission bits.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(artifact->version, "0.3.0");

        auto installed = u.install(std::move(*artifact));
        EXPECT_EQ(installed.ok(), install_result.ok());
        EXPECT_FALSE(fs::exists(file)) << "the download outlived the install";
    }
    // Two entries, because the failed install is recorded too. Both hold the full contents, so the
    // file was still complete when the installer got it.
    EXPECT_EQ(installer_.installs(), (std::vector<std::string>{kArtifact, kArtifact}));
}

// A genuine artifact of the release key is refused when the signature's
// trusted comment does not name the offer: the manifest is not signed.
TEST_F(UpdaterTest, AnOfferItsSignatureDoesNotNameIsRefusedBeforeAnyDownload) {
    const std::string new_version = "0.3.0";
    struct Case {
        const char* name;
        std::string offered_version;
        std::string signature;
        const char* error_part;
    } cases[] = {
        {"old release offered as new", new_version, signed_as(testing::release("0.1.0")),
         "signed as version 0.1.0, the feed offers it as 0.3.0"},
        {"the running version offered as new", new_version, signed_as(testing::release("0.2.0")),
         "signed as version 0.2.0"},
        {"another system's release", new_version, signed_as({"tavrin-desktop 0.3.0 linux-aarch64"}),
         "signed for linux-aarch64, this system is linux-x86_64"},
        {"minisign's own comment", new_version, signed_as({"timestamp:1797585348\tfile:a.tar.gz\thashed"}),
         "does not name a release"},
        {"another program's release", new_version, signed_as({"other-app 0.3.0 linux-x86_64"}), "another program"},
    };
    // The artifact is served properly, so a refusal below cannot be put down to a missing file.
    server_.route("/files/a.tar.gz", TlsServer::response("200 OK", kArtifact));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.route("/v2/latest.json",
                      TlsServer::response("200 OK", manifest(c.offered_version, server_.url("/files/a.tar.gz"), c.signature)));
        auto found = async::block_on(updater().check());
        ASSERT_FALSE(found.ok());
        EXPECT_NE(found.error().text().find(c.error_part), std::string::npos) << found.error().text();

        // The same offer goes straight to download(), which must refuse it with the same reason
        // without relying on an earlier check().
        auto artifact = async::block_on(updater().download(offered(c.offered_version, c.signature)));
        ASSERT_FALSE(artifact.ok());
        EXPECT_NE(artifact.error().text().find(c.error_part), std::string::npos) << artifact.error().text();
    }
    // The updater asked to fetch what it is already running, or older.
    for (const std::string version : {"0.2.0", "0.1.0"}) {
        SCOPED_TRACE(version);
        // The signature names exactly the version offered, so only the comparison with the running
        // 0.2.0 can refuse it: 0.2.0 is equal and 0.1.0 is older.
        auto artifact = async::block_on(updater().download(offered(version, signed_as(testing::release(version)))));
        ASSERT_FALSE(artifact.ok());
        EXPECT_NE(artifact.error().text().find("is not newer than the running version 0.2.0"), std::string::npos)
            << artifact.error().text();
    }
    EXPECT_EQ(artifact_requests(), 0);
    EXPECT_EQ(downloads_left(), std::vector<std::string>{});
}

TEST_F(UpdaterTest, DownloadRefusesWhatIsNotProvenAndLeavesNoFile) {
    std::string error;
    auto stranger = testing::generate_key(keys_.root(), "stranger", error);
    ASSERT_TRUE(stranger) << error;
    auto legacy = testing::release("0.3.0");
    legacy.legacy = true;

    // The fetched flag marks where the refusal can happen. A changed or shortened body shows only
    // once the bytes have arrived, so one request is expected; a wrong key, a legacy format or an
    // unreadable signature can be told from the signature alone, so none is.
    struct Case {
        const char* name;
        std::string body;
        std::string signature;
        const char* error_part;
        bool fetched;
    } cases[] = {
        {"tampered artifact", kArtifact + "!", signature_, "does not match the downloaded file", true},
        {"truncated artifact", kArtifact.substr(0, 4000), signature_, "does not match the downloaded file", true},
        {"signed by another key", kArtifact, signed_as(testing::release("0.3.0"), kArtifact, &*stranger),
         "not with the update key", false},
        {"legacy signature", kArtifact, signed_as(legacy), "legacy minisign signature", false},
        {"signature not base64", kArtifact, "***", "not valid base64", false},
        {"signature garbage", kArtifact, base64_encode("garbage"), "invalid update signature", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = artifact_requests();
        server_.route("/files/a.tar.gz", TlsServer::response("200 OK", c.body));
        auto artifact = async::block_on(updater().download(offered("0.3.0", c.signature)));
        ASSERT_FALSE(artifact.ok());
        EXPECT_NE(artifact.error().text().find(c.error_part), std::string::npos) << artifact.error().text();
        EXPECT_EQ(artifact_requests() - before, c.fetched ? 1 : 0);
        EXPECT_EQ(downloads_left(), std::vector<std::string>{});
    }
    EXPECT_TRUE(installer_.installs().empty());
}

TEST_F(UpdaterTest, DownloadFailuresAreReadableAndLeaveNoFile) {
    // Written by hand so that the header can promise more than is sent: the cut off case announces
    // 5025 bytes and delivers 2512.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kArtifact.size()) +
                             "\r\nConnection: close\r\n\r\n";
    // In the 404 case the 200000-byte body stays under the cap of 1048576, so the error must name
    // the status and not the size. In the second case 5025 bytes exceed a cap of 1000.
    struct Case {
        const char* name;
        std::string response;
        std::size_t max_bytes;
        const char* error_part;
    } cases[] = {
        {"not found", TlsServer::response("404 Not Found", std::string(200000, 'x')), 1u << 20,
         "update download answered 404 Not Found"},
        {"larger than the cap", TlsServer::response("200 OK", kArtifact), 1000, "response body too large"},
        {"cut off", head + kArtifact.substr(0, kArtifact.size() / 2), 1u << 20, "error sending request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.route("/files/a.tar.gz", c.response);
        auto cfg = config();
        cfg.max_artifact_bytes = c.max_bytes;
        auto artifact = async::block_on(updater(cfg).download(offered("0.3.0", signature_)));
        ASSERT_FALSE(artifact.ok());
        EXPECT_NE(artifact.error().text().find(c.error_part), std::string::npos) << artifact.error().text();
        EXPECT_EQ(downloads_left(), std::vector<std::string>{});
    }

    // The download folder cannot be written: nothing is fetched.
    platform::fake::FakeUpdateInstaller nowhere(downloads_.root() / "missing");
    auto cfg = config();
    cfg.installer = &nowhere;
    // The loop above has already made requests, so the count is compared with this reading and not
    // with zero.
    const int before = artifact_requests();
    auto artifact = async::block_on(updater(cfg).download(offered("0.3.0", signature_)));
    ASSERT_FALSE(artifact.ok());
    EXPECT_NE(artifact.error().text().find("cannot store the update download"), std::string::npos)
        << artifact.error().text();
    EXPECT_EQ(artifact_requests(), before);
}

TEST_F(UpdaterTest, HttpsDownloadNeverFollowsARedirectToHttp) {
    TlsServer plain{TlsServer::Plain{}};
    ASSERT_TRUE(plain.ok()) << plain.error();
    // The plain server holds the genuine artifact, which signature_ matches. Following the
    // redirect would therefore bring a file that verifies, and the empty request list shows that
    // no request got there.
    plain.route("/a.tar.gz", TlsServer::response("200 OK", kArtifact));
    server_.route("/files/a.tar.gz",
                  TlsServer::response("302 Found", "", {"Location: " + plain.url("/a.tar.gz")}));
    auto artifact = async::block_on(updater().download(offered("0.3.0", signature_)));
    EXPECT_FALSE(artifact.ok());
    EXPECT_TRUE(plain.requests().empty());
}

TEST_F(UpdaterTest, PlainHttpWorksOnLoopbackOnly) {
    TlsServer plain{TlsServer::Plain{}};
    ASSERT_TRUE(plain.ok()) << plain.error();
    plain.route("/v2/latest.json", TlsServer::response("200 OK", manifest("1.0.0", plain.url("/a.tar.gz"),
                                                                          signed_as(testing::release("1.0.0")))));
    plain.route("/a.tar.gz", TlsServer::response("200 OK", kArtifact));
    // The fixture's key stays in the config and only the endpoint changes, so signature checks
    // apply over loopback http as well.
    auto c = config();
    c.endpoint = plain.url("/v2/latest.json");
    auto u = updater(c);
    auto found = async::block_on(u.check());
    // A result that is ok can only have failed this line by being empty, hence the two different
    // messages.
    ASSERT_TRUE(found.ok() && found->has_value()) << (found ? "nothing newer" : found.error().text());
    auto artifact = async::block_on(u.download(**found));
    ASSERT_TRUE(artifact.ok()) << artifact.error().text();

    c.endpoint = "http://download.example/v2/latest.json";
    // The refusal comes from create(), before any check is asked for. Changing c is possible
    // because updater(c) took a copy.
    auto refused = Updater::create(c);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().text().find("https"), std::string::npos);
}

TEST_F(UpdaterTest, CreateRefusesAnUnusableConfiguration) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, as lambdas without captures convert to it. Each one
        // spoils a single field of an otherwise working config, which ties the error to that
        // field.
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
    auto cfg = config();
    cfg.installer = nullptr;
    // A null installer is no obstacle to create(), which updater() expects to succeed; it is
    // download() that reports it.
    auto without = async::block_on(updater(cfg).download(offered("0.3.0", signature_)));
    ASSERT_FALSE(without.ok());
    EXPECT_NE(without.error().text().find("no installer"), std::string::npos) << without.error().text();
}

TEST(UpdateUrl, PlainHttpOnlyForThisMachine) {
    struct Case {
        const char* url;
        bool accepted;
    } cases[] = {
        {"https://download.example/v2/latest.json", true},
        {"HTTPS://download.example/", true},
        {"http://127.0.0.1:8080/v2/latest.json", true},
        {"http://127.255.3.4/", true},
        {"HTTP://LOCALHOST:9/", true},
        {"http://localhost/", true},
        {"http://[::1]:8080/", true},
        {"http://user@127.0.0.1/", true},
        // Read by the transfer (curl's URL parser) as 127.0.0.1 and [::1]:
        // that is where it connects.
        {"http://127.1/", true},
        {"http://0x7f.0.0.1/", true},
        {"http://[0:0::1]/", true},
        {"http://127.evil.example/", false},
        {"http://127.0.0.1.evil.example/", false},
        {"http://127.0.0.1@evil.example/", false},
        {"http://127.0.0.1\\@evil.example/", false},
        {"http://evil.example#@127.0.0.1/", false},
        {"http://evil.example/127.0.0.1", false},
        {"http://localhost./", false},
        {"http://localhost.evil.example/", false},
        {"http://evil.localhost/", false},
        {"http://128.0.0.1/", false},
        {"http://10.0.0.1/", false},
        {"http://[::2]/", false},
        {"http://[::ffff:127.0.0.1]/", false},
        {"http://download.example/", false},
        {"ftp://127.0.0.1/", false},
        {"https://", false},
        {"latest.json", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto st = check_update_url(c.url, "the update feed");
        EXPECT_EQ(st.ok(), c.accepted) << (st ? "accepted" : st.error().text());
        if (!st) {
            // The second argument of check_update_url opens the message, and the wording is the
            // same for each refusal, be it another scheme, a foreign host or an empty string.
            EXPECT_EQ(st.error().text(), "the update feed must be an https address");
        }
    }
}

}  // namespace
}  // namespace tavrin::update
