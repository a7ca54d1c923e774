/*
 * Exercises the small identity files in the config directory, last_user and device_id, together
 * with the credential store entries for the refresh token and the device id, and the choice of a
 * device name. The functions under test take no path, so the tests that touch files put a
 * temporary config directory in place first. The store is an in-memory fake whose reads and writes
 * can be made to fail. Table tests with files build a new directory inside the loop, so no row
 * sees what an earlier one left.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "auth/identity_files.h"
#include "auth/keychain.h"
#include "auth/test_app.h"
#include "push/device_id.h"
#include "app/device_info.h"

namespace tavrin::auth {
namespace {

using platform::fake::MemoryCredentialStore;
const std::string kService(kKeychainService);
constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(ConfigDir, CreatedPrivateWithMissingParentsOnFirstUse) {
    test::TempConfigDir cfg;
    // Neither level exists yet, so the save has to create "a" as well as "b".
    auto nested = cfg.path() / "a" / "b";
    test::ScopedEnv env("TAVRIN_DESKTOP_CONFIG_DIR", nested.string());
    ASSERT_FALSE(std::filesystem::exists(nested));
    ASSERT_TRUE(save_last_user("  jan\n").ok());
    struct stat st {};
    ASSERT_EQ(::stat(nested.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries. With the common umask of 022 a
    // plain create would give 0755 and 0644, so both modes have to be asked for.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((nested / "last_user").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LastUser, ReadTable) {
    // An empty want is still a success: a blank file reads like a missing one, as "no user", not
    // as an error.
    struct Case { const char* name; std::optional<std::string> file; std::optional<std::string> want; } cases[] = {
        {"missing", std::nullopt, std::nullopt},
        {"line end only", "\n", std::nullopt},
        {"blanks", "   \t ", std::nullopt},
        {"padded", "  jan.kowalski\r\n", "jan.kowalski"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempConfigDir cfg;
        if (c.file) cfg.write("last_user", *c.file);
        auto r = read_last_user();
        ASSERT_TRUE(r.ok()) << r.error().text();
        EXPECT_EQ(*r, c.want);
    }
}

TEST(LastUser, UnreadableIsAnErrorNamingThePath) {
    test::TempConfigDir cfg;
    // The bytes ff fe are never valid UTF-8. The file exists, so it must not pass for "no user".
    cfg.write("last_user", "\xff\xfe");
    auto r = read_last_user();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "failed to read last_user file " + (cfg.path() / "last_user").string());
}

TEST(LastUser, SaveTrimsAndRemoveToleratesMissing) {
    test::TempConfigDir cfg;
    // U+00A0 is a no-break space, stored as the two bytes C2 A0; a trim that knows only ASCII
    // blanks would leave them in the file.
    ASSERT_TRUE(save_last_user("\u00a0jan ").ok());
    EXPECT_EQ(cfg.read("last_user"), "jan");
    ASSERT_TRUE(remove_last_user().ok());
    EXPECT_FALSE(cfg.exists("last_user"));
    EXPECT_TRUE(remove_last_user().ok());
}

TEST(RefreshTokenEntry, WriteReadDelete) {
    auto store = std::make_shared<MemoryCredentialStore>();
    ASSERT_TRUE(write_refresh_token(store, "jan", "rt-1").ok());
    // The user is part of the entry's name, so jan's token and ola's lie side by side under one
    // service.
    EXPECT_EQ(store->peek(kService, "refresh_token:jan"), "rt-1");
    EXPECT_EQ(*read_refresh_token(store, "jan"), "rt-1");
    // Absence is a successful result with an empty optional inside, unlike the failures below.
    EXPECT_EQ(*read_refresh_token(store, "ola"), std::nullopt);
    ASSERT_TRUE(delete_refresh_token_entry(store, "jan").ok());
    EXPECT_TRUE(delete_refresh_token_entry(store, "jan").ok()) << "a missing entry counts as deleted";
    store->fail_set("locked");
    // text() holds the outer message only; the store's own reason, "locked", is not in it.
    EXPECT_EQ(write_refresh_token(store, "jan", "x").error().text(), "failed to write refresh token to keychain");
    EXPECT_EQ(read_refresh_token(nullptr, "jan").error().text(), "failed to open keychain entry for refresh token");
}

TEST(DeviceId, LoadAtStartTable) {
    // A file with any non-blank content decides alone: "nope" gives no id although the store holds
    // a good one. A missing or blank file sends the lookup to the store, and an entry found there
    // is written to the file trimmed. The padded entry yields no id this time, but leaves a file
    // that the next start can read.
    struct Case {
        const char* name;
        std::optional<std::string> file;
        std::optional<std::string> entry;
        std::optional<std::string> want;
        std::optional<std::string> file_after;
        bool store_consulted;
    } cases[] = {
        {"file with newline", std::string(kId) + "\n", std::nullopt, kId, std::string(kId) + "\n", false},
        {"file not a uuid", "nope", std::string(kId), std::nullopt, "nope", false},
        {"empty file falls back", "", std::string(kId), kId, std::string(kId), true},
        {"blank file falls back", " \n\t", std::string(kId), kId, std::string(kId), true},
        {"missing file, entry found", std::nullopt, std::string(kId), kId, std::string(kId), true},
        {"entry with blanks: file fixed, this start has none", std::nullopt, " " + std::string(kId) + "\n",
         std::nullopt, std::string(kId), true},
        {"nothing anywhere", std::nullopt, std::nullopt, std::nullopt, std::nullopt, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempConfigDir cfg;
        auto store = std::make_shared<MemoryCredentialStore>();
        if (c.file) cfg.write("device_id", *c.file);
        if (c.entry) {
            ASSERT_TRUE(store->set(kService, "device_id", *c.entry).ok());
        }
        auto id = push::load_device_id_at_start(store);
        EXPECT_EQ(id ? std::optional<std::string>(id->to_string()) : std::nullopt, c.want);
        EXPECT_EQ(cfg.exists("device_id") ? std::optional<std::string>(cfg.read("device_id")) : std::nullopt,
                  c.file_after);
        // Only reads are counted, so seeding the entry with set() above does not look like a
        // lookup.
        EXPECT_EQ(store->get_calls() > 0, c.store_consulted);
    }
}

TEST(DeviceId, StoreFailureGivesNoIdAndSaveIgnoresIt) {
    test::TempConfigDir cfg;
    auto store = std::make_shared<MemoryCredentialStore>();
    store->fail_get("no secret service");
    EXPECT_EQ(push::load_device_id_at_start(store), std::nullopt);
    store->fail_set("no secret service");
    ASSERT_TRUE(save_device_id(store, kId).ok());
    EXPECT_EQ(cfg.read("device_id"), kId);
    // Reads work again, but the store is still empty because its write failed, so the id can only
    // come from the file.
    store->fail_get(std::nullopt);
    EXPECT_EQ(push::load_device_id_at_start(store)->to_string(), kId);
}

TEST(DeviceName, FallbackTable) {
    using R = std::optional<std::string>;
    // nullopt is a failed lookup, "" a successful but empty one. The last resort depends on how
    // dns ended: when physical fails too, a failed dns gives "LocalHost" and an empty one
    // "tavrin-desktop". An empty physical name is returned as it is.
    struct Case { const char* name; R dns; R physical; std::string want; } cases[] = {
        {"dns", "kasia-pc", "node", "kasia-pc"},
        {"dns fails", std::nullopt, "node", "node"},
        {"both fail", std::nullopt, std::nullopt, "LocalHost"},
        {"dns empty", "", "node", "node"},
        {"dns empty, physical empty", "", "", ""},
        {"dns empty, physical fails", "", std::nullopt, "tavrin-desktop"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        app::HostNameReaders readers{[&] { return c.dns; }, [&] { return c.physical; }};
        EXPECT_EQ(app::device_name_from(readers), c.want);
    }
}

}  // namespace
}  // namespace tavrin::auth
