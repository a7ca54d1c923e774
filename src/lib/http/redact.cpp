#include "lib/http/redact.h"

#include <array>
#include <optional>

namespace tavrin::http {

namespace {

// A hand-written scan rather than a regex: the texts come from outside and
// a regex engine recurses per character, so a long token would overflow the
// stack. Matching is ASCII case-insensitive, leftmost first.

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `word` is lower case.
bool starts_with_icase(std::string_view text, std::size_t at, std::string_view word) {
    if (text.size() - at < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (lower(text[at + i]) != word[i]) return false;
    }
    return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool in_query_value(char c) { return !is_space(c) && c != '&' && c != '"' && c != '\'' && c != '#'; }

bool in_bearer_value(char c) { return !is_space(c) && c != '"' && c != '\'' && c != ',' && c != ';'; }

// base64url, the alphabet of each JWT part.
bool in_jwt_part(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

template <class Pred>
std::size_t run_end(std::string_view text, std::size_t from, Pred pred) {
    while (from < text.size() && pred(text[from])) ++from;
    return from;
}

// A secret found at some position: the first `keep` bytes stay (the member
// name or "Bearer "), the rest up to `end` is replaced.
struct Found {
    std::size_t keep;
    std::size_t end;
};

// "access_token=<value>" or "token=<value>", the value possibly empty.
std::optional<Found> query_member(std::string_view text, std::size_t at) {
    static constexpr std::array<std::string_view, 2> kNames = {"access_token=", "token="};
    for (std::string_view name : kNames) {
        if (starts_with_icase(text, at, name)) return Found{name.size(), run_end(text, at + name.size(), in_query_value)};
    }
    return std::nullopt;
}

// "Bearer", blanks, then a value of at least one character.
std::optional<Found> bearer(std::string_view text, std::size_t at) {
    if (!starts_with_icase(text, at, "bearer")) return std::nullopt;
    const std::size_t value = run_end(text, at + 6, is_space);
    if (value == at + 6) return std::nullopt;
    const std::size_t end = run_end(text, value, in_bearer_value);
    if (end == value) return std::nullopt;
    return Found{value - at, end};
}

// Anything shaped like a JWT: header and payload are base64url JSON, so the
// token starts with "eyJ"; "eyJ<part>.<part>.<part>", the middle part not empty.
// On failure `no_jwt_before` tells where the next attempt can succeed at the
// earliest: every start inside the same first part fails the same way, which
// keeps the whole scan linear.
std::optional<Found> jwt(std::string_view text, std::size_t at, std::size_t& no_jwt_before) {
    if (!starts_with_icase(text, at, "eyj")) return std::nullopt;
    const std::size_t first_end = run_end(text, at + 3, in_jwt_part);
    no_jwt_before = first_end;
    if (first_end == text.size() || text[first_end] != '.') return std::nullopt;
    const std::size_t second_end = run_end(text, first_end + 1, in_jwt_part);
    if (second_end == first_end + 1 || second_end == text.size() || text[second_end] != '.') return std::nullopt;
    return Found{0, run_end(text, second_end + 1, in_jwt_part)};
}

std::string redact_shapes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    std::size_t no_jwt_before = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::optional<Found> found = query_member(text, at);
        if (!found) found = bearer(text, at);
        if (!found && at >= no_jwt_before) found = jwt(text, at, no_jwt_before);
        if (!found) {
            ++at;
            continue;
        }
        out.append(text.substr(copied, at + found->keep - copied));
        out.append(kRedacted);
        at = copied = found->end;
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace

std::string redact_secrets(std::string_view text, std::string_view secret) {
    std::string out(text);
    if (!secret.empty()) {
        for (std::size_t at = out.find(secret); at != std::string::npos;
             at = out.find(secret, at + kRedacted.size())) {
            out.replace(at, secret.size(), kRedacted);
        }
    }
    return redact_shapes(out);
}

}  // namespace tavrin::http
