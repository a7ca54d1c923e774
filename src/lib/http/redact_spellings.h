// Cuts known secrets (tokens, codes, verifiers) out of a text written by
// someone else, such as an identity provider's error answer, which may quote
// what it was sent in an encoded form.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tavrin::http {

// Layers of encoding undone; a secret nested deeper is not looked for.
inline constexpr std::size_t kSpellingLayers = 4;

// Secrets this long or longer, of the characters below, are cut in every
// spelling listed; shorter ones could be parts of the "[redacted]" marker.
inline constexpr std::size_t kMinGuaranteedSecret = 9;

// Replaces with "[redacted]" every place where one of `secrets` is spelled,
// the escape sequences that spell it included:
//  - its literal bytes;
//  - JSON string escapes for any or every character: `\uXXXX` in either hex
//    case (a surrogate pair for a character beyond U+FFFF) and the short
//    escapes `\/`, `\\`, `\"`, `\b`, `\f`, `\n`, `\r`, `\t`;
//  - percent-encoding of any or every byte, `%XX` in either hex case, with
//    `+` standing for a space (a space and a `+` are not told apart);
//  - any mix of the two in one layer, and up to kSpellingLayers layers nested:
//    a percent-encoded JSON escape (`%5Cu002e`), a JSON-escaped percent sign
//    (`\u00252e`), and so on.
// The text is decoded layer by layer, both encodings at once and each on its
// own (so that a JSON escape just after a stray "%4" still counts); every
// decoded text is searched and each hit is mapped back to the bytes it came
// from.
//
// Guaranteed for secrets of at least kMinGuaranteedSecret characters from
// printable ASCII (space included) other than `%`, `\`, `[` and `]`, as
// tokens, authorization codes and PKCE verifiers are. Other non-empty
// secrets are still cut wherever they are found; empty ones are ignored.
// Texts of 4 GiB or more are replaced whole. Cost: a few passes over the text
// per layer, with 8 bytes of bookkeeping per byte.
std::string redact_secret_spellings(std::string_view text, std::span<const std::string_view> secrets);

}  // namespace tavrin::http
