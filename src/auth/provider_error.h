// What may be told of an identity provider's error answer: its body is the
// provider's and may quote what it was sent (a refresh token, a code, a
// verifier), in any encoding.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tavrin::auth {

// Longer codes are cut: the standard ones are at most 25 characters.
inline constexpr std::size_t kMaxProviderErrorCode = 40;

// The OAuth `error` member of a JSON answer, with `secrets` cut out of it and
// only the characters an OAuth error code may hold (printable ASCII without
// `"` and `\`), at most kMaxProviderErrorCode of them; empty when the body
// has none.
std::string provider_error_code(std::string_view body, std::span<const std::string_view> secrets);

// "<status line>", or "<status line>: <error code>" when the answer names one:
// all of an error answer that may reach a log.
std::string provider_failure(int status, std::string_view body, std::span<const std::string_view> secrets);

// The body of an error answer as the student may see it: `secrets` cut out in
// every spelling, any other token shape too, at most `limit` bytes.
std::string shown_provider_body(std::string_view body, std::span<const std::string_view> secrets, std::size_t limit);

}  // namespace tavrin::auth
