/*
 * Reads the update feed, downloads an artifact and hands it out only once its signature has been
 * verified. Checking and downloading both pass through release_signature, which ties the offer to
 * the key, version, target and running version before any artifact byte is fetched. The download
 * hashes the data while storing it, and the digest is verified at the end. Replacing files and
 * restarting are left to the configured installer.
 */
#include "update/updater.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <utility>

#include "lib/core/base64.h"
#include "lib/http/redirect.h"
#include "lib/log/log.h"
#include "update/manifest.h"
#include "update/release_comment.h"

namespace tavrin::update {
namespace {

// Changes ASCII letters only, whatever the locale.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// "localhost", a dotted-quad IPv4 literal in 127.0.0.0/8 or the IPv6
// loopback; `host` as curl's URL parser gives it (lower case, IPv6 in brackets).
bool is_loopback_host(const std::string& host) {
    if (host == "localhost") return true;
    // The length test demands something between the brackets: "[::1]" is handed on as "::1", while
    // "[]" falls through to the IPv4 parse and fails there.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        in6_addr v6{};
        return inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
    }
    // inet_pton takes four decimal numbers only; curl's parser has already
    // written the other numeric forms ("127.1", "0x7f.0.0.1") that way, and a
    // name such as "127.evil.example" stays a name.
    in_addr v4{};
    return inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

// Scheme and host as the transfer will read the URL; empty when it cannot.
std::pair<std::string, std::string> scheme_and_host(std::string_view url) {
    const std::string origin = http::canonical_origin(url);
    const auto sep = origin.find("://");
    // The empty pair matches neither scheme in check_update_url, so an unreadable address is
    // refused there.
    if (sep == std::string::npos) return {};
    std::string authority = origin.substr(sep + 3);
    // The origin always carries the port for http and https.
    if (auto colon = authority.rfind(':'); colon != std::string::npos && authority.back() != ']') {
        authority.resize(colon);
    }
    return {origin.substr(0, sep), authority};
}

// The client for one request: an https address never leads to plain http,
// even through a redirect.
Result<http::Client> client_for(http::ClientOptions options, std::string_view url) {
    options.https_only = lower(url).starts_with("https://");
    return http::Client::build(std::move(options));
}

}  // namespace

// Follows the architecture the program was compiled for, not the machine: a 32-bit x86 build gives
// "linux-i686" on a 64-bit system too. The text must equal the target in the release's trusted
// comment.
std::string default_update_target() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__i386__)
    return "linux-i686";
#elif defined(__arm__)
    return "linux-armv7";
#else
    return "linux-unknown";
#endif
}

Status check_update_url(std::string_view url, std::string_view what) {
    const auto [scheme, host] = scheme_and_host(url);
    if (scheme == "https" && !host.empty()) return {};
    if (scheme == "http" && is_loopback_host(host)) return {};
    return Error(std::string(what) + " must be an https address");
}

Updater::Updater(UpdaterConfig config, PublicKey key, Version current, http::ClientOptions manifest_options,
                 http::ClientOptions download_options)
    : config_(std::move(config)),
      key_(key),
      current_(std::move(current)),
      manifest_options_(std::move(manifest_options)),
      download_options_(std::move(download_options)) {}

// Settles the key, the running version, the feed address and the target once, so the other methods
// can use them without checking again.
Result<Updater> Updater::create(UpdaterConfig config) {
    auto key = parse_public_key(config.pubkey);
    if (!key) return context("invalid update public key: ", key.error());
    auto current = parse_version(config.current_version);
    if (!current) return context("invalid current version: ", current.error());
    if (auto st = check_update_url(config.endpoint, "the update feed"); !st) return st.error();
    if (config.target.empty()) return Error("no update target for this system");

    http::ClientOptions manifest_options = config.http;
    manifest_options.total_timeout = config.manifest_timeout;
    manifest_options.max_body_bytes = config.max_manifest_bytes;
    // A trial build whose client is dropped: settings that cannot work are reported here instead
    // of at the first check, which builds its own client.
    if (auto built = client_for(manifest_options, config.endpoint); !built) {
        return context("cannot set up the update feed client: ", built.error());
    }
    http::ClientOptions download_options = config.http;
    download_options.total_timeout = config.download_timeout;
    download_options.max_body_bytes = config.max_artifact_bytes;

    // `config` is moved from here, so both sets of options have to be copied out of it before.
    return Updater(std::move(config), *key, std::move(*current), std::move(manifest_options),
                   std::move(download_options));
}

async::Task<Result<std::optional<FoundUpdate>>> Updater::check() const {
    http::Request request;
    request.url = config_.endpoint;
    request.headers = {{"Accept", "application/json"}};
    auto client = client_for(manifest_options_, config_.endpoint);
    if (!client) co_return client.error();
    auto answer = co_await client->send(std::move(request));
    if (!answer) co_return answer.error();
    if (!answer->is_success()) co_return Error("update feed answered " + answer->status_line());

    auto release = read_manifest(answer->body, config_.target);
    if (!release) co_return context("invalid update manifest: ", release.error());
    // Nothing newer is a success with an empty optional. The address and signature of such an
    // entry are not looked at, so they cannot make the check fail.
    if (!is_newer(release->version, current_)) {
        co_return std::optional<FoundUpdate>();
    }
    if (auto st = check_update_url(release->url, "the update's download"); !st) {
        co_return context("invalid update manifest: ", st.error());
    }
    // The parsed signature is dropped after the test; FoundUpdate carries the feed's text, and
    // download parses and checks it again.
    if (auto signature = release_signature(release->version_text, release->signature); !signature) {
        co_return signature.error();
    }
    co_return std::optional<FoundUpdate>(FoundUpdate{
        .version = release->version_text,
        .current_version = current_.to_string(),
        .notes = release->notes,
        .pub_date = release->pub_date,
        .url = release->url,
        .signature = release->signature,
    });
}

// The order matters: the trusted comment is verified with the key before its words are read, so
// version and target are compared only with signed text. The data signature is not checked here,
// as that takes the artifact's digest.
Result<Signature> Updater::release_signature(const std::string& version, const std::string& signature_field) const {
    auto signature_text = base64_decode(signature_field);
    if (!signature_text) return context("update signature is not valid base64: ", signature_text.error());
    auto signature = parse_signature(*signature_text);
    if (!signature) return context("invalid update signature: ", signature.error());
    if (auto st = verify_trusted_comment(key_, *signature); !st) {
        return context("update signature check failed: ", st.error());
    }
    auto release = parse_release_comment(signature->trusted_comment);
    if (!release) return context("update signature check failed: ", release.error());
    const std::string signed_version = release->version.to_string();
    // Compared as text, so the feed has to spell the version exactly as to_string writes the
    // signed one.
    if (signed_version != version) {
        return Error("update signature check failed: the artifact is signed as version " + signed_version +
                     ", the feed offers it as " + version);
    }
    if (release->target != config_.target) {
        return Error("update signature check failed: the artifact is signed for " + release->target +
                     ", this system is " + config_.target);
    }
    // Tests the signed version itself. This also covers download, whose record comes from the
    // caller and may have waited since the check.
    if (!is_newer(release->version, current_)) {
        return Error("update signature check failed: version " + signed_version +
                     " is not newer than the running version " + current_.to_string());
    }
    return signature;
}

namespace {

// What the transfer writes to: owned by the sink, since the transfer may run
// on for a moment after the awaiting task has gone.
struct Incoming {
    PrivateFile file;
    Blake2b512 hash;
};

}  // namespace

async::Task<Result<VerifiedArtifact>> Updater::download(const FoundUpdate& update) const {
    // Both read before the first wait: the caller's record may not outlive it.
    const std::string url = update.url;
    const std::string signature_field = update.signature;
    const std::string version = update.version;
    if (auto st = check_update_url(url, "the update's download"); !st) co_return st.error();

    // Refused before the transfer: a signature that does not bind this offer needs no download.
    auto signature = release_signature(version, signature_field);
    if (!signature) co_return signature.error();
    if (!config_.installer) co_return Error("no installer for this system");

    auto file = config_.installer->create_download_file();
    if (!file) co_return context("cannot store the update download: ", file.error());
    auto hash = Blake2b512::create();
    if (!hash) co_return hash.error();
    // Shared by this coroutine and the sink, so the file and the hash last as long as either still
    // needs them.
    auto incoming = std::make_shared<Incoming>(Incoming{std::move(*file), std::move(*hash)});
    http::BodySink sink = [incoming](std::string_view piece) {
        // Hash and file get the same pieces in the same order, so the digest stands for the stored
        // bytes without reading the file back. The result of append goes back to the transfer.
        incoming->hash.update(piece);
        return incoming->file.append(piece);
    };

    http::Request request;
    request.url = url;
    auto client = client_for(download_options_, url);
    if (!client) co_return client.error();
    // Built before the co_await: GCC 12 would destroy the arguments twice when it throws.
    auto transfer = client->send_to(std::move(request), std::move(sink));
    auto answer = co_await std::move(transfer);
    if (!answer) co_return answer.error();
    // Tested before the digest, so a server's error answer is reported by its status and not as a
    // failed signature.
    if (!answer->is_success()) co_return Error("update download answered " + answer->status_line());

    auto digest = incoming->hash.finish();
    if (!digest) co_return digest.error();
    // The only step that ties the received bytes to the signature; the file must not leave this
    // function before it has passed.
    if (auto st = verify_digest(key_, *signature, *digest); !st) {
        co_return context("update signature check failed: ", st.error());
    }
    log::debug(log::kLib, "aktualizacja: podpis zweryfikowany",
               {{"version", version}, {"bytes", incoming->file.size()}});
    // Moves the file out of the shared Incoming, which is why its size is logged first.
    co_return VerifiedArtifact{std::move(incoming->file), version};
}

// Taken by value: the artifact ends with this call, whether or not the install succeeded.
Status Updater::install(VerifiedArtifact artifact) const {
    if (!config_.installer) return Error("no installer for this system");
    return config_.installer->install(artifact.file);
}

Status Updater::restart(const std::vector<std::string>& argv) const {
    if (!config_.installer) return Error("no installer for this system");
    return config_.installer->restart(argv);
}

}  // namespace tavrin::update
