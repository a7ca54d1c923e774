/*
 * Decides how a redirect chain continues: redirected_request takes the last request and the new
 * target and builds the next request or an error. Origins are compared in the canonical form that
 * libcurl's URL parser yields, so case and an implied port make no difference. The caller passes
 * the same first origin at each hop.
 */
#include "lib/http/redirect.h"

#include <curl/curl.h>
#include <strings.h>

#include <memory>

namespace tavrin::http {
namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string url_part(CURLU* url, CURLUPart part, unsigned int flags = 0) {
    char* value = nullptr;
    // libcurl allocates the part, so it is copied and then released with curl_free. A part that is
    // absent reads as an empty string.
    if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr) return {};
    std::string out(value);
    curl_free(value);
    return out;
}

std::string scheme_of(std::string_view origin) { return std::string(origin.substr(0, origin.find(':'))); }

bool is_body_header(const std::string& name) {
    return strcasecmp(name.c_str(), "Content-Type") == 0 || strcasecmp(name.c_str(), "Content-Length") == 0;
}

}  // namespace

bool is_redirect_status(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string canonical_origin(std::string_view url) {
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed) return {};
    const std::string text(url);
    // The flag lets schemes libcurl does not support parse too; the caller then judges the scheme
    // itself.
    if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return {};
    std::string scheme = lower(url_part(parsed.get(), CURLUPART_SCHEME));
    std::string host = lower(url_part(parsed.get(), CURLUPART_HOST));
    std::string port = url_part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (scheme.empty() || host.empty()) return {};
    return scheme + "://" + host + (port.empty() ? "" : ":" + port);
}

Result<Request> redirected_request(const Request& current, std::string_view origin, int status,
                                   std::string_view target) {
    if (current.redirects == Redirects::refuse) return Error("redirects are refused for this request");
    const std::string target_origin = canonical_origin(target);
    const std::string target_scheme = scheme_of(target_origin);
    // An unparsable target has an empty origin and so an empty scheme, and is turned away here as
    // well.
    if (target_scheme != "http" && target_scheme != "https") return Error("redirect to an unsupported address");
    if (scheme_of(canonical_origin(current.url)) == "https" && target_scheme == "http") {
        return Error("redirect from https to http");
    }

    Request next = current;
    next.url = std::string(target);
    // As browsers do: 303 always, and 301/302 after a POST, continue as GET without the body.
    const bool to_get = current.method != "HEAD" && (status == 303 || ((status == 301 || status == 302) && current.method == "POST"));
    if (to_get) {
        next.method = "GET";
        next.body.clear();
        // These headers describe the body just dropped; a leftover Content-Length would announce
        // bytes that never come.
        std::erase_if(next.headers, [](const auto& header) { return is_body_header(header.first); });
    }
    // Compared with the first origin of the chain, not the previous hop. Headers cleared on a
    // detour stay gone when the chain returns, because each request is copied from the one before.
    if (target_origin == origin) return next;

    // Tested after the switch to GET: a POST answered with 303 may go on to another origin, one
    // answered with 307 may not.
    if (next.method != "GET" && next.method != "HEAD") return Error("redirect of a " + next.method + " request to another origin");
    // Nothing of ours leaves the origin the request was meant for.
    next.headers.clear();
    return next;
}

}  // namespace tavrin::http
