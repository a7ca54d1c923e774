#include "auth/provider_error.h"

#include "auth/tokens.h"
#include "lib/core/text.h"
#include "lib/http/redact.h"
#include "lib/http/redact_spellings.h"
#include "lib/json/strict.h"

namespace tavrin::auth {
namespace {

// RFC 6749's error code characters: %x20-21 / %x23-5B / %x5D-7E.
bool in_error_code(char c) { return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\'; }

// How much of a long answer is searched before its head is shown: a secret
// quoted near the start, escaped several times over, still ends inside it.
constexpr std::size_t kSearchedBytes = 256 * 1024;

}  // namespace

std::string provider_error_code(std::string_view body, std::span<const std::string_view> secrets) {
    auto doc = json::parse_strict(body);
    if (!doc || !doc->is_object()) return {};
    const auto error = doc->find("error");
    if (error == doc->end() || !error->is_string()) return {};
    const std::string redacted = http::redact_secret_spellings(error->get_ref<const std::string&>(), secrets);
    std::string code;
    for (char c : redacted) {
        if (code.size() == kMaxProviderErrorCode) break;
        if (in_error_code(c)) code += c;
    }
    return code;
}

std::string provider_failure(int status, std::string_view body, std::span<const std::string_view> secrets) {
    std::string out = canonical_status_line(status);
    if (const std::string code = provider_error_code(body, secrets); !code.empty()) out += ": " + code;
    return out;
}

std::string shown_provider_body(std::string_view body, std::span<const std::string_view> secrets, std::size_t limit) {
    const std::string searched = http::redact_secret_spellings(body.substr(0, kSearchedBytes), secrets);
    return truncate_with_ellipsis(http::redact_secrets(searched), limit);
}

}  // namespace tavrin::auth
