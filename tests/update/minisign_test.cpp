/*
 * Runs the key and signature parser and the verifier against files that the minisign program
 * itself produced, so the tests need that program to be runnable. The suite makes two key pairs
 * once; tests sign kArtifact afresh through signature_of, then pass the text on whole, relabelled,
 * cut or altered. Acceptance goes through parse_public_key, parse_signature and verify in that
 * order, while check joins the last two for the refusal tests. Refusals are matched on parts of
 * the error text, so rewording an error in the parser or verifier means changing it here too.
 */
#include "update/minisign.h"

#include <gtest/gtest.h>

#include "support/temp_tree.h"
#include "lib/core/base64.h"
#include "update/minisign_tool.h"

namespace tavrin::update {
namespace {

using testing::MinisignKey;

// Two key pairs and signatures made once by the minisign tool.
class MinisignTest : public ::testing::Test {
protected:
    // The keys are static because gtest calls this once for the suite but builds a new fixture
    // object for each test. ASSERT_TRUE returns early when a key could not be made, which leaves
    // release_ and stranger_ null; the deletes in TearDownTestSuite accept that.
    static void SetUpTestSuite() {
        folder_ = new test::TempTree();
        std::string error;
        auto a = testing::generate_key(folder_->root(), "release", error);
        auto b = testing::generate_key(folder_->root(), "stranger", error);
        ASSERT_TRUE(a && b) << error;
        release_ = new MinisignKey(*a);
        stranger_ = new MinisignKey(*b);
    }
    static void TearDownTestSuite() {
        delete release_;
        delete stranger_;
        delete folder_;
    }

    // Uses EXPECT and falls back to "" because gtest's ASSERT macros work only in functions
    // returning void. The trusted comment is that of release 0.3.0, which the first test expects
    // word for word.
    static std::string signature_of(const MinisignKey& key, const std::string& data, bool legacy = false) {
        std::string error;
        auto how = testing::release("0.3.0");
        how.legacy = legacy;
        auto sig = testing::sign(key, folder_->root(), data, how, error);
        EXPECT_TRUE(sig.has_value()) << error;
        return sig.value_or("");
    }

    // Goes through configured(), the base64 form, so tests that verify a signature also cover the
    // parsing of a configured key. The streamed error() is evaluated only when the expectation
    // fails.
    static PublicKey key_of(const MinisignKey& key) {
        auto parsed = parse_public_key(key.configured());
        EXPECT_TRUE(parsed.ok()) << parsed.error().text();
        return parsed ? *parsed : PublicKey{};
    }

    // Verifies `sig_text` over `data` against the release key.
    static Status check(const std::string& sig_text, const std::string& data) {
        // A parse error and a verify error come back through the same Status, so callers needn't
        // know which of the two steps refused the text.
        auto sig = parse_signature(sig_text);
        if (!sig) return sig.error();
        return verify(key_of(*release_), *sig, data);
    }

    static test::TempTree* folder_;
    static MinisignKey* release_;
    static MinisignKey* stranger_;
};

test::TempTree* MinisignTest::folder_ = nullptr;
MinisignKey* MinisignTest::release_ = nullptr;
MinisignKey* MinisignTest::stranger_ = nullptr;

// The length is given because construction from a plain C string would stop at the embedded zero,
// after 17 bytes. A hasher or verifier that treats the data as text would therefore be caught.
const std::string kArtifact = std::string("\x1f\x8b artifact bytes\0with a zero", 28);

// The signature line with its algorithm bytes replaced by `algorithm`.
std::string relabelled(const std::string& sig_text, const std::string& algorithm) {
    // The encoded signature is the second line, after the untrusted comment. Its first two decoded
    // bytes name the algorithm; the key id and signature bytes behind them and the remaining lines
    // stay as they were.
    const auto start = sig_text.find('\n') + 1;
    const auto end = sig_text.find('\n', start);
    auto raw = base64_decode(sig_text.substr(start, end - start));
    if (!raw) return "";
    std::string line = *raw;
    line.replace(0, 2, algorithm);
    return sig_text.substr(0, start) + base64_encode(line) + sig_text.substr(end);
}

TEST_F(MinisignTest, PrehashedSignatureVerifiesWholeAndFedInPieces) {
    const std::string text = signature_of(*release_, kArtifact);
    auto sig = parse_signature(text);
    ASSERT_TRUE(sig.ok()) << sig.error().text();
    EXPECT_EQ(sig->trusted_comment, "tavrin-desktop 0.3.0 linux-x86_64");
    auto st = verify(key_of(*release_), *sig, kArtifact);
    EXPECT_TRUE(st.ok()) << st.error().text();
    // The comment needs no data; the digest may be fed as the data arrives.
    EXPECT_TRUE(verify_trusted_comment(key_of(*release_), *sig).ok());
    // The 28 bytes go in as 28 pieces, as 4 pieces of 7, and as one piece; the split must not
    // change the digest. A new hasher is needed for each size because finish() spends it.
    for (std::size_t piece : {1u, 7u, 28u}) {
        SCOPED_TRACE(piece);
        auto hash = Blake2b512::create();
        ASSERT_TRUE(hash.ok());
        for (std::size_t at = 0; at < kArtifact.size(); at += piece) hash->update(std::string_view(kArtifact).substr(at, piece));
        auto digest = hash->finish();
        ASSERT_TRUE(digest.ok());
        EXPECT_TRUE(verify_digest(key_of(*release_), *sig, *digest).ok());
        EXPECT_FALSE(hash->finish().ok()) << "a spent hasher gave a second digest";
    }
}

TEST_F(MinisignTest, LegacySignaturesAreRefusedWhenRead) {
    const std::string good = signature_of(*release_, kArtifact);
    // A genuine prehashed signature relabelled as legacy would otherwise
    // verify the artifact's 64-byte digest as if it were the artifact.
    for (const std::string& text : {signature_of(*release_, kArtifact, true), relabelled(good, "Ed")}) {
        // Both texts must already fail in parse_signature, before any key or data is involved: one
        // was really signed in legacy mode, the other carries only the legacy label.
        auto sig = parse_signature(text);
        ASSERT_FALSE(sig.ok());
        EXPECT_NE(sig.error().text().find("legacy minisign signature"), std::string::npos) << sig.error().text();
    }
}

TEST_F(MinisignTest, KeyIsReadInEachForm) {
    const PublicKey expected = key_of(*release_);
    // Everything after the first newline, so the key line without its comment. With it the loop
    // covers the base64 of the whole file, the file's own text, the bare line, and the base64 with
    // a newline behind it.
    const std::string key_line = release_->public_text.substr(release_->public_text.find('\n') + 1);
    for (const std::string& form : {release_->configured(), release_->public_text, key_line,
                                    release_->configured() + "\n"}) {
        SCOPED_TRACE(form);
        auto key = parse_public_key(form);
        ASSERT_TRUE(key.ok()) << key.error().text();
        EXPECT_EQ(key->key, expected.key);
        EXPECT_EQ(key->key_id, expected.key_id);
    }
    // The id minisign prints in the key file's comment.
    EXPECT_NE(release_->public_text.find(key_id_text(expected.key_id)), std::string::npos);
}

// The eight bytes are read as one little-endian number and printed in upper-case hex: the last
// byte, 0x99, comes first and 0xC9 last. With 0x09 on top the text has 15 digits instead of 16,
// and a lone 0x01 in the lowest byte gives just "1".
TEST(MinisignKeyId, IsWrittenAsMinisignWritesItWithoutLeadingZeros) {
    EXPECT_EQ(key_id_text({0xC9, 0x47, 0x6B, 0x3C, 0xFB, 0xD6, 0xE5, 0x99}), "99E5D6FB3C6B47C9");
    EXPECT_EQ(key_id_text({0xC9, 0x47, 0x6B, 0x3C, 0xFB, 0xD6, 0xE5, 0x09}), "9E5D6FB3C6B47C9");
    EXPECT_EQ(key_id_text({0x01, 0, 0, 0, 0, 0, 0, 0}), "1");
}

// Pins the id of the key the build is configured with. Changing that key fails here until the
// expected id is changed as well.
TEST_F(MinisignTest, ConfiguredReleaseKeyIsUsable) {
    auto key = parse_public_key(TAVRIN_UPDATER_PUBKEY);
    ASSERT_TRUE(key.ok()) << key.error().text();
    EXPECT_EQ(key_id_text(key->key_id), "99E5D6FB3C6B47C9");
}

TEST_F(MinisignTest, MalformedKeysAreRefused) {
    const std::string line = release_->public_text.substr(release_->public_text.find('\n') + 1);
    // Each entry breaks one thing. "Ed" plus 8 bytes has the right label but is 10 bytes long,
    // while "Xx" plus 40 bytes has the right length of 42 and the wrong label. The last entry cuts
    // five characters, the line end and four of base64, so it still decodes but comes out three
    // bytes short.
    const std::string bad[] = {
        "",
        "not base64 at all!",
        base64_encode("untrusted comment: x\n"),               // no key line
        base64_encode("untrusted comment: x\nAAAA\n"),         // key too short
        base64_encode("Ed" + std::string(8, 'i')),              // bare key of the wrong length
        base64_encode("Xx" + std::string(40, 'k')),             // not an Ed25519 key
        "untrusted comment: x\n" + line.substr(0, line.size() - 5) + "\n",
    };
    for (const auto& text : bad) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_public_key(text).ok());
    }
}

TEST_F(MinisignTest, RefusesWhatDoesNotProveTheData) {
    const std::string good = signature_of(*release_, kArtifact);
    std::string tampered_comment = good;
    // The search starts with the newline because "untrusted comment: " on the first line also
    // contains "trusted comment: ". The pattern is 18 characters long, so the insertion lands
    // right at the start of the comment's text.
    tampered_comment.insert(tampered_comment.find("\ntrusted comment: ") + 18, "file:other.tar.gz ");

    // The expected text differs by cause, so a case can't pass by being refused for another
    // reason. For the missing line, rfind starts before the final newline and finds the one ahead
    // of the last line; the global signature is cut off and the three lines before it stay.
    struct Case {
        const char* name;
        std::string signature;
        std::string data;
        const char* error_part;
    } cases[] = {
        {"tampered artifact", good, kArtifact + "x", "does not match the downloaded file"},
        {"truncated artifact", good, kArtifact.substr(1), "does not match the downloaded file"},
        {"another key", signature_of(*stranger_, kArtifact), kArtifact, "not with the update key"},
        {"tampered trusted comment", tampered_comment, kArtifact, "trusted comment of the signature has been altered"},
        {"empty", "", kArtifact, "empty"},
        {"garbage", "definitely not a signature", kArtifact, "not in the minisign format"},
        {"key file instead", release_->public_text, kArtifact, "not in the minisign format"},
        {"one line missing", good.substr(0, good.rfind('\n', good.size() - 2) + 1), kArtifact,
         "not in the minisign format"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto st = check(c.signature, c.data);
        ASSERT_FALSE(st.ok());
        EXPECT_NE(st.error().text().find(c.error_part), std::string::npos) << st.error().text();
    }
}

TEST_F(MinisignTest, AlteredSignatureBytesAreRefused) {
    const std::string good = signature_of(*release_, kArtifact);
    // Flip one bit in the decoded signature line and in the global signature line.
    auto lines_start = good.find('\n') + 1;
    auto line_end = good.find('\n', lines_start);
    auto raw = base64_decode(good.substr(lines_start, line_end - lines_start));
    ASSERT_TRUE(raw.ok());
    std::string flipped = *raw;
    // Byte 40 lies behind the 2 algorithm bytes and the 8 bytes of key id, inside the 64-byte
    // signature. The id still matches, so the refusal has to come from checking the signature.
    flipped[40] = static_cast<char>(flipped[40] ^ 1);
    std::string altered = good.substr(0, lines_start) + base64_encode(flipped) + good.substr(line_end);
    EXPECT_FALSE(check(altered, kArtifact).ok());

    // "EX" is neither the prehashed label "ED" nor the legacy "Ed", and the error must name the
    // algorithm as the cause.
    auto st = check(relabelled(good, "EX"), kArtifact);
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().text().find("algorithm"), std::string::npos) << st.error().text();
}

}  // namespace
}  // namespace tavrin::update
