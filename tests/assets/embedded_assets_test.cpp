// The compiled asset table against the page build it was generated from.
#include "shell/embedded_assets.h"

#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tavrin::shell::EmbeddedAsset;
using tavrin::shell::embedded_assets;
using tavrin::shell::script_hashes;

// Root of the build output, set at compile time. Everything read back through it must come from
// the same build the table was generated from, because hashed file names and contents are compared
// exactly.
const fs::path kDist = TAVRIN_UI_DIST;

// Gives an empty string when the file cannot be opened, so callers that need content have to check
// for it. Binary mode keeps the bytes exact for comparing and hashing.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Decodes a whole Brotli stream; `ok` is false for a corrupt or truncated one.
struct Decoded {
    bool ok = false;
    std::string bytes;
};

// Feeds the whole input to the decoder at once and collects the output in chunks of up to 16384
// bytes. The decoder state is released on each path that created it.
Decoded brotli_decode(std::span<const std::uint8_t> in) {
    Decoded out;
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return out;
    const std::uint8_t* next_in = in.data();
    std::size_t avail_in = in.size();
    std::array<std::uint8_t, 16384> buf{};
    for (;;) {
        // The output pointer and room are reset on each pass so the buffer can be reused, while
        // next_in and avail_in are left to the decoder, which moves them past what it consumed.
        std::uint8_t* next_out = buf.data();
        std::size_t avail_out = buf.size();
        const auto r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // avail_out is now the unused room, so the difference is what this pass produced.
        // Appending before looking at the result keeps the last chunk, which can arrive together
        // with SUCCESS.
        out.bytes.append(reinterpret_cast<const char*>(buf.data()), buf.size() - avail_out);
        if (r == BROTLI_DECODER_RESULT_SUCCESS) {
            // Bytes left over after the end of the stream also count as a failure.
            out.ok = avail_in == 0;
            break;
        }
        // All the input was offered up front, so a request for more of it can only mean a stream
        // that was cut short.
        if (r != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) break;  // error or truncated input
    }
    BrotliDecoderDestroyInstance(st);
    return out;
}

// Builds a quoted CSP hash source. A SHA-256 digest has 32 bytes, which become 44 Base64
// characters; with the 8 of 'sha256- and the closing quote that makes 53. EVP_EncodeBlock also
// writes a NUL, so it needs 45 of the 64 bytes, and n leaves the NUL out.
std::string csp_sha256(const std::string& bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_sha256(), nullptr);
    std::array<unsigned char, 64> b64{};
    const int n = EVP_EncodeBlock(b64.data(), digest.data(), static_cast<int>(len));
    return "'sha256-" + std::string(reinterpret_cast<const char*>(b64.data()), static_cast<std::size_t>(n)) + "'";
}

// Puts the files in the form of the table's keys: a leading slash, then the relative path with
// forward slashes. Sorting is needed because directory iteration has no defined order.
std::vector<std::string> dist_files() {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(kDist)) {
        if (e.is_regular_file()) out.push_back("/" + fs::relative(e.path(), kDist).generic_string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Sorted like dist_files() so the two lists compare directly. Duplicates are kept, which lets the
// test detect them.
std::vector<std::string> table_paths() {
    std::vector<std::string> out;
    for (const EmbeddedAsset& a : embedded_assets().all()) out.emplace_back(a.path);
    std::sort(out.begin(), out.end());
    return out;
}

// Finds the current name of a hashed file. The pattern must match the whole path; the first match
// wins, and no match gives an empty string that callers assert against.
std::string path_matching(const std::string& pattern) {
    const std::regex re(pattern);
    for (const EmbeddedAsset& a : embedded_assets().all()) {
        if (std::regex_match(std::string(a.path), re)) return std::string(a.path);
    }
    return {};
}

// Must stay above kExpected, whose initialiser uses it: globals in one file are initialised from
// top to bottom.
const std::string kHash = "[A-Za-z0-9_-]{8}";

// Regular expressions, not literal paths, hence the escaped dots. No key can match two of them, as
// they differ in their fixed parts.
const std::vector<std::string> kExpected = {
    "/index\\.html",
    "/consent\\.html",
    "/overlay\\.html",
    "/overlay-frame\\.html",
    "/assets/main-" + kHash + "\\.js",
    "/assets/consent-" + kHash + "\\.js",
    "/assets/overlay-" + kHash + "\\.js",
    "/assets/event-" + kHash + "\\.js",
    "/assets/main-" + kHash + "\\.css",
    "/assets/tokens-" + kHash + "\\.css",
    "/assets/instrument-sans-latin-wght-normal-" + kHash + "\\.woff2",
    "/assets/instrument-sans-latin-ext-wght-normal-" + kHash + "\\.woff2",
    "/assets/ibm-plex-mono-latin-400-normal-" + kHash + "\\.woff2",
    "/assets/ibm-plex-mono-latin-500-normal-" + kHash + "\\.woff2",
    "/assets/ibm-plex-mono-latin-ext-400-normal-" + kHash + "\\.woff2",
    "/assets/ibm-plex-mono-latin-ext-500-normal-" + kHash + "\\.woff2",
};

TEST(EmbeddedAssets, KeysAreExactlyTheSixteenBuildFiles) {
    const auto keys = table_paths();
    ASSERT_EQ(keys.size(), kExpected.size());
    // A set drops repeats, so a smaller set means that some key occurs twice.
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size()) << "duplicate key";
    EXPECT_EQ(keys, dist_files());

    for (const auto& pattern : kExpected) {
        SCOPED_TRACE(pattern);
        const std::regex re(pattern);
        // With as many keys as patterns, one match for each pattern leaves no key unaccounted for.
        EXPECT_EQ(std::count_if(keys.begin(), keys.end(), [&](const std::string& k) { return std::regex_match(k, re); }), 1);
    }
}

TEST(EmbeddedAssets, EveryEntryIsFoundAndDecompressesToItsFile) {
    for (const EmbeddedAsset& entry : embedded_assets().all()) {
        const std::string path(entry.path);
        SCOPED_TRACE(path);
        // Compares addresses: find() must return the very entry that all() iterates over, not an
        // equal copy.
        EXPECT_EQ(embedded_assets().find(path), &entry);

        // The leading slash has to go, since appending an absolute path to kDist would replace it.
        const std::string expected = read_file(kDist / path.substr(1));
        ASSERT_FALSE(expected.empty());
        const Decoded got = brotli_decode(entry.brotli);
        ASSERT_TRUE(got.ok) << "not a complete Brotli stream";
        // A plain boolean check keeps a failure from printing both files in full.
        EXPECT_TRUE(got.bytes == expected) << "decompressed bytes differ from the build output";
        // Data that is already compressed, such as woff2, can grow slightly under Brotli, so 64
        // bytes of overhead are allowed.
        EXPECT_LT(entry.brotli.size(), expected.size() + 64);
    }
}

TEST(EmbeddedAssets, UnknownPathsGiveNull) {
    // A real key is needed for the last case, which cuts it to end in ".j". The NUL case passes
    // its length of 12 explicitly, 11 characters and the NUL, because a plain literal would stop
    // at the NUL.
    const std::string main_js = path_matching("/assets/main-" + kHash + "\\.js");
    ASSERT_FALSE(main_js.empty());
    struct Case {
        const char* name;
        std::string path;
    } cases[] = {
        {"empty", ""},
        {"root", "/"},
        {"no leading slash", "index.html"},
        {"no extension", "/consent"},
        {"trailing slash", "/index.html/"},
        {"other case", "/INDEX.HTML"},
        {"prefix of a key", "/index.htm"},
        {"key plus a character", "/index.htmlx"},
        {"key plus NUL", std::string("/index.html\0", 12)},
        {"script with another hash", "/assets/main-AAAAAAAA.js"},
        {"script without hash", "/assets/main.js"},
        {"hashed script minus one character", main_js.substr(0, main_js.size() - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(embedded_assets().find(c.path), nullptr);
    }

    // Many of these land on occupied slots: only the key comparison rejects them.
    for (int i = 0; i < 2000; ++i) {
        const std::string probe = "/assets/probe-" + std::to_string(i) + ".js";
        ASSERT_EQ(embedded_assets().find(probe), nullptr) << probe;
    }
}

TEST(EmbeddedAssets, ScriptHashesAreTheDigestsOfTheScriptsInOrder) {
    const auto hashes = script_hashes();
    ASSERT_EQ(hashes.size(), 4u);
    // Alphabetical by script name. hashes[i] must belong to order[i], so a new script shifts the
    // positions after it.
    const char* order[] = {"consent", "event", "main", "overlay"};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(order[i]);
        const std::string path = path_matching(std::string("/assets/") + order[i] + "-" + kHash + "\\.js");
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(hashes[i].size(), 53u);
        EXPECT_EQ(hashes[i], csp_sha256(read_file(kDist / path.substr(1))));
    }
}

}  // namespace
