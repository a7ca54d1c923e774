/*
 * Checks the one-line text that ties a release to its version and target, in both directions.
 * Building it from a version and target must give the exact text, and parsing accepted text must
 * give both values back. Refused text must fail with an error that names the broken rule.
 */
#include "update/release_comment.h"

#include <gtest/gtest.h>

namespace tavrin::update {
namespace {

TEST(ReleaseComment, NamesTheProgramTheVersionAndTheTarget) {
    EXPECT_EQ(release_comment("0.2.1", "linux-x86_64"), "tavrin-desktop 0.2.1 linux-x86_64");
    struct Case {
        const char* comment;
        const char* version;
        const char* target;
    } cases[] = {
        {"tavrin-desktop 0.2.1 linux-x86_64", "0.2.1", "linux-x86_64"},
        {"tavrin-desktop 1.0.0-rc.1+build.5 linux-aarch64", "1.0.0-rc.1+build.5", "linux-aarch64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.comment);
        auto release = parse_release_comment(c.comment);
        // Stops the test on a refusal, since the checks below read the parsed value.
        ASSERT_TRUE(release.ok()) << release.error().text();
        EXPECT_EQ(release->version.to_string(), c.version);
        EXPECT_EQ(release->target, c.target);
    }
}

TEST(ReleaseComment, AnythingElseIsRefusedSayingWhy) {
    // Words are split at single spaces. A doubled or trailing space therefore breaks the count,
    // while a tab stays inside its word: "linux\tx86_64" passes as the third word and is refused
    // only by the target check.
    struct Case {
        const char* comment;
        const char* error_part;
    } cases[] = {
        // What minisign writes when no comment is given.
        {"timestamp:1797585348\tfile:tavrin.tar.gz\thashed", "three words"},
        {"", "three words"},
        {"tavrin-desktop 0.2.1", "three words"},
        {"tavrin-desktop  0.2.1 linux-x86_64", "three words"},
        {"tavrin-desktop 0.2.1 linux-x86_64 ", "three words"},
        {"tavrin-desktop 0.2.1 linux-x86_64 extra", "three words"},
        {"other-app 0.2.1 linux-x86_64", "another program"},
        {"tavrin-desktop 0.2 linux-x86_64", "tavrin-desktop <version> <target>"},
        {"tavrin-desktop 0.2.1 linux\tx86_64", "the target holds"},
        {"tavrin-desktop 0.2.1 Linux-x86_64", "the target holds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.comment);
        auto release = parse_release_comment(c.comment);
        ASSERT_FALSE(release.ok());
        EXPECT_NE(release.error().text().find(c.error_part), std::string::npos) << release.error().text();
    }
}

}  // namespace
}  // namespace tavrin::update
