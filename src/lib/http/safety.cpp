/*
 * Validates outgoing requests and takes URLs apart for display, origin and host checks. The URL
 * functions share split, which returns views into the caller's text, and copy what they need into
 * new strings. It is a plain text split: nothing is unescaped, lower-cased or checked for
 * validity.
 */
#include "lib/http/safety.h"

#include <arpa/inet.h>


namespace tavrin::http {
namespace {

bool ascii_alnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_tchar(unsigned char c) {
    if (ascii_alnum(c)) return true;
    switch (c) {
        case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
        case '-': case '.': case '^': case '_': case '`': case '|': case '~':
            return true;
        default:
            return false;
    }
}

// A header name as shown in an error: anything unprintable masked.
std::string shown(std::string_view name) {
    std::string out;
    // At most 64 bytes are shown, and non-ASCII bytes are masked too, so a bad name cannot break
    // up or flood a log line.
    for (unsigned char c : name.substr(0, 64)) out.push_back(c < 0x20 || c >= 0x7F ? '?' : static_cast<char>(c));
    return out;
}

struct UrlParts {
    std::string_view scheme;     // without "://"
    std::string_view authority;  // user info removed
    std::string_view path;       // up to "?" or "#"
};

UrlParts split(std::string_view url) {
    UrlParts p;
    auto scheme_end = url.find("://");
    std::string_view rest = url;
    if (scheme_end != std::string_view::npos && url.find_first_of("/?#") > scheme_end) {
        p.scheme = url.substr(0, scheme_end);
        rest = url.substr(scheme_end + 3);
        auto auth_end = rest.find_first_of("/?#");
        p.authority = rest.substr(0, auth_end);
        // The last "@" ends the user info, so a password that itself contains "@" is removed
        // whole.
        if (auto at = p.authority.rfind('@'); at != std::string_view::npos) p.authority.remove_prefix(at + 1);
        rest = auth_end == std::string_view::npos ? std::string_view() : rest.substr(auth_end);
    }
    p.path = rest.substr(0, rest.find_first_of("?#"));
    return p;
}

}  // namespace

bool is_token(std::string_view text) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        if (!is_tchar(c)) return false;
    }
    return true;
}

bool is_valid_header_value(std::string_view value) {
    for (unsigned char c : value) {
        // Bytes from 0x80 up pass, so UTF-8 values are accepted, as is an empty value.
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

Status validate_request(const Request& request) {
    if (!is_token(request.method)) return Error("invalid HTTP method `" + shown(request.method) + "`");
    for (const auto& [name, value] : request.headers) {
        if (!is_token(name)) return Error("invalid header name `" + shown(name) + "`");
        if (!is_valid_header_value(value)) {
            // The name passed is_token just above, so it is printable and needs no masking; the
            // value is left out because it may be a secret.
            return Error("invalid value for header `" + name + "`: control characters are not allowed");
        }
    }
    return {};
}

std::string display_url(std::string_view url) {
    auto p = split(url);
    std::string out;
    if (!p.scheme.empty()) {
        out.append(p.scheme).append("://").append(p.authority);
    }
    out.append(p.path);
    return out;
}

std::string url_origin(std::string_view url) {
    auto p = split(url);
    if (p.scheme.empty()) return {};
    return std::string(p.scheme) + "://" + std::string(p.authority);
}

std::string url_host(std::string_view url) {
    std::string_view authority = split(url).authority;
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        // For "[::1]:80" the bracket closes at index 4, so three characters from index 1 give
        // "::1". Without a closing bracket the rest of the authority is taken.
        return std::string(authority.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    }
    return std::string(authority.substr(0, authority.rfind(':')));
}

// Judges the text alone and resolves no names, so another host name that happens to point to this
// machine is not loopback.
bool is_loopback_host(std::string_view host) {
    std::string lower;
    for (unsigned char c : host) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
    if (lower == "localhost" || lower.ends_with(".localhost")) return true;
    in_addr v4{};
    if (inet_pton(AF_INET, lower.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, lower.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

}  // namespace tavrin::http
