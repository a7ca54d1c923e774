#include "update/minisign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "lib/core/hex.h"
#include "lib/core/base64.h"

namespace tavrin::update {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
// Two algorithm letters, the key id, then the payload: 42 bytes for a key and 74 for a signature.
// The slices at offsets 2 and 10 below rely on this layout.
constexpr std::size_t kKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;
// A signature file is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxFileBytes = 64 * 1024;

// Lines without their ends ("\n" or "\r\n"); a final empty line is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        // Without a line end `end` is npos, and the rest of the text becomes the last line. "a\n"
        // gives one line, but "a\n\n" gives two, the second empty, which the exact line counts
        // below then refuse. The views point into the caller's text.
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Reads N bytes without looking at the size of `bytes`, so callers must have checked the length
// first.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view bytes) {
    std::copy_n(reinterpret_cast<const std::uint8_t*>(bytes.data()), N, out.begin());
}

Result<PublicKey> key_from_line(std::string_view line) {
    auto raw = base64_decode(line);
    if (!raw) return context("public key is not valid base64: ", raw.error());
    // An exact match, so the slices below hold the full 8 and 32 bytes that copy_into reads.
    if (raw->size() != kKeyBytes) return Error("public key has the wrong length");
    if (raw->compare(0, 2, "Ed") != 0) return Error("public key is not an Ed25519 minisign key");
    PublicKey key;
    copy_into(key.key_id, std::string_view(*raw).substr(2, 8));
    copy_into(key.key, std::string_view(*raw).substr(10, 32));
    return key;
}

Result<PublicKey> key_from_file(std::string_view text) {
    auto lines = lines_of(text);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) {
        return Error("public key file must hold an untrusted comment line and a key line");
    }
    return key_from_line(lines[1]);
}

struct PkeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// False stands for a mismatch as well as for an OpenSSL set-up failure; either way the caller
// refuses the signature.
bool ed25519_verify(const PublicKey& key, const std::array<std::uint8_t, 64>& sig, std::string_view message) {
    std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx) return false;
    // The digest argument is null because Ed25519 does its own hashing and OpenSSL accepts no
    // separate digest for it.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    // The result can be negative on an error, so it is compared with 1 and not used as a truth
    // value.
    return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

Status same_key(const PublicKey& key, const Signature& signature) {
    if (signature.key_id == key.key_id) return {};
    return Error("signature was made with key " + key_id_text(signature.key_id) + ", not with the update key " +
                 key_id_text(key.key_id));
}

}  // namespace

std::string key_id_text(const KeyId& id) {
    std::string out;
    // Walks from the last byte to the first: an id of 34 12 followed by six zero bytes becomes
    // "0000000000001234" and is shown as "1234". An id of zeros alone is shown as "0".
    for (auto it = id.rbegin(); it != id.rend(); ++it) {
        out += kUpperHexDigits[*it >> 4];
        out += kUpperHexDigits[*it & 0xF];
    }
    const auto first = out.find_first_not_of('0');
    return first == std::string::npos ? "0" : out.substr(first);
}

Result<PublicKey> parse_public_key(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    if (text.empty()) return Error("public key is empty");
    // The forms are tried from the most recognisable down. Plain key file text is known by its
    // prefix; otherwise the text must be base64, and the decoded bytes tell a wrapped key file
    // from a bare key line.
    if (text.starts_with(kUntrusted)) return key_from_file(text);
    auto raw = base64_decode(text);
    if (!raw) return context("public key is not valid base64: ", raw.error());
    if (std::string_view(*raw).starts_with(kUntrusted)) return key_from_file(*raw);
    return key_from_line(text);
}

Result<Signature> parse_signature(std::string_view text) {
    if (text.empty()) return Error("signature is empty");
    if (text.size() > kMaxFileBytes) return Error("signature is too large to be a minisign signature");
    auto lines = lines_of(text);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
        return Error("signature is not in the minisign format");
    }
    auto raw = base64_decode(lines[1]);
    if (!raw) return context("signature line is not valid base64: ", raw.error());
    if (raw->size() != kSignatureBytes) return Error("signature line has the wrong length");
    if (raw->compare(0, 2, "Ed") == 0) {
        return Error("signature is a legacy minisign signature (\"Ed\"); only prehashed ones (\"ED\") are accepted");
    }
    if (raw->compare(0, 2, "ED") != 0) return Error("signature algorithm is not supported");
    Signature sig;
    copy_into(sig.key_id, std::string_view(*raw).substr(2, 8));
    copy_into(sig.signature, std::string_view(*raw).substr(10, 64));
    sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    auto global = base64_decode(lines[3]);
    if (!global) return context("global signature is not valid base64: ", global.error());
    if (global->size() != 64) return Error("global signature has the wrong length");
    copy_into(sig.global_signature, *global);
    return sig;
}

struct Blake2b512::Context {
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> md;
};

Blake2b512::Blake2b512(std::unique_ptr<Context> context) : context_(std::move(context)) {}
Blake2b512::Blake2b512(Blake2b512&&) noexcept = default;
Blake2b512& Blake2b512::operator=(Blake2b512&&) noexcept = default;
Blake2b512::~Blake2b512() = default;

Result<Blake2b512> Blake2b512::create() {
    auto context = std::make_unique<Context>();
    context->md.reset(EVP_MD_CTX_new());
    if (!context->md || EVP_DigestInit_ex(context->md.get(), EVP_blake2b512(), nullptr) != 1) {
        return Error("BLAKE2b-512 is not available");
    }
    return Blake2b512(std::move(context));
}

void Blake2b512::update(std::string_view bytes) {
    if (context_) EVP_DigestUpdate(context_->md.get(), bytes.data(), bytes.size());
}

Result<Digest> Blake2b512::finish() {
    if (!context_) return Error("BLAKE2b-512 digest already taken");
    const auto context = std::move(context_);
    Digest digest{};
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context->md.get(), digest.data(), &size) != 1 || size != digest.size()) {
        return Error("BLAKE2b-512 is not available");
    }
    return digest;
}

Status verify_trusted_comment(const PublicKey& key, const Signature& signature) {
    if (auto st = same_key(key, signature); !st) return st;
    std::string global_message(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
    global_message += signature.trusted_comment;
    if (!ed25519_verify(key, signature.global_signature, global_message)) {
        return Error("trusted comment of the signature has been altered");
    }
    return {};
}

Status verify_digest(const PublicKey& key, const Signature& signature, const Digest& digest) {
    if (auto st = same_key(key, signature); !st) return st;
    const std::string_view message(reinterpret_cast<const char*>(digest.data()), digest.size());
    if (!ed25519_verify(key, signature.signature, message)) return Error("signature does not match the downloaded file");
    return {};
}

Status verify(const PublicKey& key, const Signature& signature, std::string_view data) {
    auto hasher = Blake2b512::create();
    if (!hasher) return hasher.error();
    hasher->update(data);
    auto digest = hasher->finish();
    if (!digest) return digest.error();
    if (auto st = verify_digest(key, signature, *digest); !st) return st;
    return verify_trusted_comment(key, signature);
}

}  // namespace tavrin::update
