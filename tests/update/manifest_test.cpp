/*
 * Feeds update manifests as JSON text to read_manifest and checks the release it picks for one
 * target, or the reason it refuses. Good manifests show which fields are required, which may be
 * absent and how the version text is cleaned up. The refusals are a table of broken manifests,
 * each matched against a part of the error that names the field or the kind of fault.
 */
#include "update/manifest.h"

#include <gtest/gtest.h>

namespace tavrin::update {
namespace {

constexpr const char* kTarget = "linux-x86_64";

// Two platforms are listed with different values, and the wanted one comes second, so taking the
// first entry would fail. The leading "v" is dropped from the version: "v0.3.0" becomes "0.3.0".
TEST(ManifestTest, ReadsTheTargetsRelease) {
    auto release = read_manifest(R"({
        "version": "v0.3.0",
        "notes": "Poprawki",
        "pub_date": "2026-12-01T10:00:00Z",
        "platforms": {
            "windows-x86_64": {"url": "https://dl.example/win.exe", "signature": "d2lu"},
            "linux-x86_64": {"url": "https://dl.example/linux.tar.gz", "signature": "bGludXg="}
        }})",
                                 kTarget);
    ASSERT_TRUE(release.ok()) << release.error().text();
    EXPECT_EQ(release->version_text, "0.3.0");
    EXPECT_EQ(release->notes, "Poprawki");
    EXPECT_EQ(release->pub_date, "2026-12-01T10:00:00Z");
    EXPECT_EQ(release->url, "https://dl.example/linux.tar.gz");
    EXPECT_EQ(release->signature, "bGludXg=");
}

// Missing notes and date come back as empty strings, not as errors. A pre-release suffix stays in
// the version text.
TEST(ManifestTest, NotesAndDateMayBeAbsent) {
    auto release = read_manifest(
        R"({"version":"1.0.0-rc.1","platforms":{"linux-x86_64":{"url":"https://x/a","signature":"c2ln"}}})", kTarget);
    ASSERT_TRUE(release.ok()) << release.error().text();
    EXPECT_EQ(release->version_text, "1.0.0-rc.1");
    EXPECT_EQ(release->notes, "");
    EXPECT_EQ(release->pub_date, "");
}

// A null version counts as missing, and field errors carry the full path down to the target's
// entry. The numeric notes come with an empty platforms object yet the error must name `notes`, so
// that check has to come before the target is looked up. A repeated member is refused, so there is
// no choice to make between 9.0.0 and 1.0.0.
TEST(ManifestTest, RefusesWhatItCannotUse) {
    struct Case {
        const char* name;
        const char* text;
        const char* error_part;
    } cases[] = {
        {"other targets only", R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"https://x","signature":"s"}}})",
         "nothing for this system (linux-x86_64)"},
        {"no version", R"({"platforms":{"linux-x86_64":{"url":"https://x","signature":"s"}}})", "`version`: missing"},
        {"null version", R"({"version":null,"platforms":{}})", "`version`: missing"},
        {"bad version", R"({"version":"1.0","platforms":{"linux-x86_64":{"url":"https://x","signature":"s"}}})",
         "`version`"},
        {"version a number", R"({"version":1,"platforms":{}})", "`version`"},
        {"no platforms", R"({"version":"1.0.0"})", "`platforms`: missing"},
        {"platforms a list", R"({"version":"1.0.0","platforms":[]})", "`platforms`: expected object"},
        {"no url", R"({"version":"1.0.0","platforms":{"linux-x86_64":{"signature":"s"}}})",
         "`platforms.linux-x86_64.url`: missing"},
        {"no signature", R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://x"}}})",
         "`platforms.linux-x86_64.signature`: missing"},
        {"empty signature", R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://x","signature":""}}})",
         "signature`: empty"},
        {"entry not an object", R"({"version":"1.0.0","platforms":{"linux-x86_64":"https://x"}})", "expected object"},
        {"notes a number", R"({"version":"1.0.0","notes":5,"platforms":{}})", "`notes`"},
        {"not JSON", R"({"version": "1.0.0",)", "invalid JSON"},
        {"duplicate member", R"({"version":"9.0.0","version":"1.0.0","platforms":{}})", "duplicate"},
        {"an array", R"([])", "manifest: expected object"},
        {"empty", "", "invalid JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto release = read_manifest(c.text, kTarget);
        ASSERT_FALSE(release.ok());
        // Only a part of the message is compared, so wording around it can change without breaking
        // the table.
        EXPECT_NE(release.error().text().find(c.error_part), std::string::npos) << release.error().text();
    }
}

}  // namespace
}  // namespace tavrin::update
