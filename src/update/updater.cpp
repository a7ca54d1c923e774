/*
 * Turns a feed address, a public key and the running version into an Updater that can offer, fetch
 * and hand over a newer build. create checks the configuration once, so the later calls work from
 * parsed values. check reads the manifest and yields a FoundUpdate; the caller passes that to
 * download, which returns bytes only after their signature verifies; those go to install, and
 * restart follows. Each request builds its own client, and an address passes check_update_url
 * before it is used.
 */
#include "update/updater.h"

#include <utility>

#include "lib/log/log.h"
#include "lib/core/base64.h"
#include "update/manifest.h"

namespace tavrin::update {
namespace {

// Touches ASCII letters only, so the result does not depend on the locale and UTF-8 bytes pass
// through unchanged.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The host of "scheme://[userinfo@]host[:port]/...", brackets kept for IPv6.
std::string host_of(std::string_view url) {
    auto start = url.find("://");
    if (start == std::string_view::npos) return {};
    auto rest = url.substr(start + 3);
    // The path is cut off first, because a '@' or ':' in it would otherwise be taken for userinfo
    // or a port: "u:p@host:8443/a@b" becomes "u:p@host:8443", then "host:8443", then "host".
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    // Colons inside the brackets are not a port, so "[::1]:8080" is cut after ']' and gives
    // "[::1]". Without a ']' npos + 1 wraps to 0 and the host is empty, which check_update_url
    // refuses.
    if (rest.starts_with("[")) return std::string(rest.substr(0, rest.find(']') + 1));
    return std::string(rest.substr(0, rest.find(':')));
}

bool is_loopback_host(const std::string& host) {
    return host == "localhost" || host == "[::1]" || host.starts_with("127.");
}

// The client for one request: an https address never leads to plain http,
// even through a redirect.
Result<http::Client> client_for(http::ClientOptions options, std::string_view url) {
    // Compared in lower case, as a scheme written "HTTPS" must turn the rule on too. The options
    // are this call's own copy.
    options.https_only = lower(url).starts_with("https://");
    return http::Client::build(std::move(options));
}

}  // namespace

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
    const std::string l = lower(url);
    if (l.starts_with("https://") && !host_of(url).empty()) return {};
    if (l.starts_with("http://") && is_loopback_host(lower(host_of(url)))) return {};
    return Error(std::string(what) + " must be an https address");
}

Updater::Updater(UpdaterConfig config, PublicKey key, Version current, http::ClientOptions manifest_options,
                 http::ClientOptions download_options)
    : config_(std::move(config)),
      key_(key),
      current_(std::move(current)),
      manifest_options_(std::move(manifest_options)),
      download_options_(std::move(download_options)) {}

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
    // Built only to report bad connection settings here rather than at the first check, then
    // dropped; check builds a fresh client for its request.
    if (auto built = client_for(manifest_options, config.endpoint); !built) {
        return context("cannot set up the update feed client: ", built.error());
    }
    http::ClientOptions download_options = config.http;
    download_options.total_timeout = config.download_timeout;
    download_options.max_body_bytes = config.max_artifact_bytes;

    return Updater(std::move(config), *key, std::move(*current), std::move(manifest_options),
                   std::move(download_options));
}

// The task reads members after its wait, so the Updater must outlive it.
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
    // Same or older is a normal answer, not an error: with 1.2.0 running, 1.2.0+b and 1.2.0-rc.1
    // both give an empty optional. The address of such a release is not looked at.
    if (!is_newer(release->version, current_)) {
        co_return std::optional<FoundUpdate>();
    }
    if (auto st = check_update_url(release->url, "the update's download"); !st) {
        co_return context("invalid update manifest: ", st.error());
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

async::Task<Result<std::string>> Updater::download(const FoundUpdate& update) const {
    // Both read before the first wait: the caller's record may not outlive it.
    const std::string url = update.url;
    const std::string signature_field = update.signature;
    const std::string version = update.version;
    if (auto st = check_update_url(url, "the update's download"); !st) co_return st.error();

    // Refused before the transfer: a bad signature field needs no download.
    auto signature_text = base64_decode(signature_field);
    if (!signature_text) co_return context("update signature is not valid base64: ", signature_text.error());
    auto signature = parse_signature(*signature_text);
    if (!signature) co_return context("invalid update signature: ", signature.error());

    http::Request request;
    request.url = url;
    auto client = client_for(download_options_, url);
    if (!client) co_return client.error();
    auto answer = co_await client->send(std::move(request));
    if (!answer) co_return answer.error();
    if (!answer->is_success()) co_return Error("update download answered " + answer->status_line());

    // The body is complete in memory at this point and leaves this function only if the check
    // passes.
    if (auto st = verify(key_, *signature, answer->body); !st) {
        co_return context("update signature check failed: ", st.error());
    }
    log::debug(log::kLib, "aktualizacja: podpis zweryfikowany",
               {{"version", version}, {"bytes", answer->body.size()}});
    // A member of a local is not moved implicitly; without std::move the artifact, up to
    // max_artifact_bytes, would be copied. Its size is logged before this, while the body still
    // holds it.
    co_return std::move(answer->body);
}

// Verifies nothing itself: the caller must pass the bytes download returned, unchanged.
Status Updater::install(std::string_view verified_bytes) const {
    if (!config_.installer) return Error("no installer for this system");
    return config_.installer->install(verified_bytes);
}

Status Updater::restart(const std::vector<std::string>& argv) const {
    if (!config_.installer) return Error("no installer for this system");
    return config_.installer->restart(argv);
}

}  // namespace tavrin::update
