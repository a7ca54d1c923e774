/*
 * Writes and reads the line that binds a release signature to a product, a version and a target.
 * The parser checks the shape first, then each word from left to right, and every refusal goes
 * through not_a_release, which quotes the comment.
 */
#include "update/release_comment.h"

#include "lib/core/text.h"

namespace tavrin::update {
namespace {

constexpr std::string_view kProduct = "tavrin-desktop";

bool is_target_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

Error not_a_release(std::string_view comment, std::string_view why) {
    return Error("the signature's trusted comment \"" + truncate_with_ellipsis(std::string(comment), 120) +
                 "\" does not name a release as \"tavrin-desktop <version> <target>\" (" + std::string(why) + ")");
}

}  // namespace

std::string release_comment(std::string_view version, std::string_view target) {
    return std::string(kProduct) + " " + std::string(version) + " " + std::string(target);
}

Result<SignedRelease> parse_release_comment(std::string_view comment) {
    const auto first = comment.find(' ');
    // In "tavrin-desktop 0.2.1 linux-x86_64" first is 14 and second 20, so the version is the 5
    // characters from 15 and the target starts at 21. Without a first blank npos is passed on, and
    // the next test refuses it.
    const auto second = first == std::string_view::npos ? first : comment.find(' ', first + 1);
    if (second == std::string_view::npos || comment.find(' ', second + 1) != std::string_view::npos) {
        return not_a_release(comment, "three words separated by single blanks");
    }
    if (comment.substr(0, first) != kProduct) return not_a_release(comment, "another program");
    auto version = parse_version(comment.substr(first + 1, second - first - 1));
    if (!version) return not_a_release(comment, version.error().text());
    const std::string_view target = comment.substr(second + 1);
    // "tavrin-desktop 0.2.1 " has its two blanks and so gets this far, with nothing after the
    // second.
    if (target.empty()) return not_a_release(comment, "no target");
    for (char c : target) {
        if (!is_target_char(c)) return not_a_release(comment, "the target holds a character other than a-z, 0-9, - and _");
    }
    return SignedRelease{std::move(*version), std::string(target)};
}

}  // namespace tavrin::update
