/*
 * Table tests that feed JSON text or plain values to decoders and mappers and compare the results
 * as a whole. A token reply is decoded first and then turned into session tokens with a clock
 * passed in. User info is decoded, mapped to a CurrentUser and given its subdomain in a separate
 * step; the JSON written from such a user is checked on its own. The last two tables cover a
 * feature flag lookup and the push address built from a base address. The tests share no state, so
 * they can run in any order.
 */
#include <gtest/gtest.h>

#include "auth/profile.h"
#include "auth/tokens.h"
#include "features/flags.h"
#include "app/session_start.h"

namespace tavrin::auth {
namespace {

// Member order and unknown members don't matter, and a null refresh_token counts the same as an
// absent one. expires_in has to be a non-negative integer literal: 300.0 and 3e2 are refused
// although both equal 300. A repeated member fails the whole reply instead of letting one of its
// values win.
TEST(TokenResponse, DecodingTable) {
    struct Case {
        const char* name;
        std::string body;
        bool ok;
        std::uint64_t expires_in = 0;
        std::optional<std::string> refresh = std::nullopt;
    } cases[] = {
        {"full", R"({"expires_in":300,"access_token":"a","refresh_token":"r","x":1})", true, 300, "r"},
        {"null refresh", R"({"access_token":"a","expires_in":0,"refresh_token":null})", true, 0},
        {"no refresh", R"({"access_token":"a","expires_in":5})", true, 5},
        {"fraction", R"({"access_token":"a","expires_in":300.0,"refresh_token":"r"})", false},
        {"exponent", R"({"access_token":"a","expires_in":3e2,"refresh_token":"r"})", false},
        {"negative", R"({"access_token":"a","expires_in":-5,"refresh_token":"r"})", false},
        {"string", R"({"access_token":"a","expires_in":"300"})", false},
        {"duplicate", R"({"access_token":"a","access_token":"b","expires_in":1})", false},
        {"missing access", R"({"expires_in":1})", false},
        {"not json", "<html>", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = decode_token_response(c.body);
        // When a row that should fail decodes after all, there is no error to read, so the message
        // stays empty in that case.
        ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? "" : r.error().text());
        if (!c.ok) continue;
        EXPECT_EQ(r->expires_in, c.expires_in);
        EXPECT_EQ(r->refresh_token, c.refresh);
    }
}

TEST(TokenResponse, ErrorsNeverQuoteTheBody) {
    // The repeated member forces a failure while the secret is in the input. The whole chain is
    // searched, because an inner error could quote the body even if the top text doesn't.
    auto r = decode_token_response(R"({"access_token":"SECRET-TOKEN","access_token":"SECRET-TOKEN"})");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().chain().find("SECRET"), std::string::npos) << r.error().chain();
}

TEST(TokenResponse, TokensFromResponse) {
    UnixClock clock = [] { return Result<std::int64_t>(1000); };
    // The clock stands still at 1000, so the expiry is exact: 1000 + 300 = 1300.
    auto t = tokens_from_response({"a", 300, "r"}, clock);
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t->expires_at, 1300);
    // Decoding accepts a reply without a refresh token; it is this conversion that insists on one.
    auto missing = tokens_from_response({"a", 300, std::nullopt}, clock);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text(), "token response missing refresh_token");
    UnixClock broken = [] { return Result<std::int64_t>(Error("system clock before UNIX_EPOCH")); };
    EXPECT_EQ(tokens_from_response({"a", 1, "r"}, broken).error().text(), "system clock before UNIX_EPOCH");
    // The lifetime is unsigned and larger than the signed expiry can hold, so the sum stops at
    // INT64_MAX. Wrapping round would give 999, a time before the clock's 1000.
    EXPECT_EQ(tokens_from_response({"a", UINT64_MAX, "r"}, clock)->expires_at, INT64_MAX);
}

// The name falls back to preferred_username and then to sub, while the preferred username falls
// back straight to sub, even when a name is given. For the subdomain a membership with the user's
// tenant id wins (t2 gives beta). A lone membership is used even if its id differs (t9 against t1
// gives alpha), but two without a match give none. A match with an empty sub also gives none and
// doesn't move on to the other membership.
TEST(Profile, MappingAndSubdomainTable) {
    struct Case {
        const char* name;
        std::string body;
        CurrentUser want;
    } cases[] = {
        {"only sub", R"({"sub":"u1"})", {"u1", "u1", "", "", {}, "u1", std::nullopt}},
        {"nulls count as absent", R"({"sub":"u1","email":null,"name":null,"realm_access":null})",
         {"u1", "u1", "", "", {}, "u1", std::nullopt}},
        {"name falls back to username", R"({"sub":"u1","preferred_username":"jan"})",
         {"u1", "jan", "", "", {}, "jan", std::nullopt}},
        {"matching of two", R"({"sub":"u","name":"Jan","tenant_id":"t2","realm_access":{"roles":["student"]},
            "tenant_memberships":[{"sub":"alpha","tid":"t1"},{"sub":"beta","tid":"t2"}]})",
         {"u", "Jan", "", "t2", {"student"}, "u", "beta"}},
        {"single non-matching", R"({"sub":"u","tenant_id":"t9","tenant_memberships":[{"sub":"alpha","tid":"t1"}]})",
         {"u", "u", "", "t9", {}, "u", "alpha"}},
        {"two none matching", R"({"sub":"u","tenant_id":"t9","tenant_memberships":[{"sub":"a","tid":"t1"},{"sub":"b","tid":"t2"}]})",
         {"u", "u", "", "t9", {}, "u", std::nullopt}},
        {"matching with empty sub", R"({"sub":"u","tenant_id":"t1","tenant_memberships":[{"sub":"","tid":"t1"},{"sub":"b","tid":"t2"}]})",
         {"u", "u", "", "t1", {}, "u", std::nullopt}},
        {"no tenant id, one membership", R"({"sub":"u","tenant_memberships":[{"sub":"solo","tid":"t1"}]})",
         {"u", "u", "", "", {}, "u", "solo"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto info = decode_user_info(c.body);
        ASSERT_TRUE(info.ok()) << info.error().text();
        CurrentUser u = current_user_from(*info);
        // The memberships stay on the decoded info and not on the user, so the subdomain is filled
        // in after the mapping; the comparison below covers both steps.
        u.subdomain = choose_subdomain(u.tenant_id, info->memberships);
        EXPECT_EQ(u, c.want);
    }
}

// sub is required, and a membership needs its tid. tenant_memberships may be left out but not be
// null, unlike realm_access, where null counts as absent.
TEST(Profile, UndecodableUserInfo) {
    for (const char* body : {R"({"name":"x"})", R"({"sub":"u","tenant_memberships":null})",
                             R"({"sub":"u","sub":"v"})", R"({"sub":"u","tenant_memberships":[{"sub":"a"}]})"}) {
        SCOPED_TRACE(body);
        EXPECT_FALSE(decode_user_info(body).ok());
    }
}

// Comparing the dumped text instead of parsed JSON pins the member order too. Empty roles stay as
// [] and a missing subdomain is written as null, not left out.
TEST(Profile, UserJsonMembersInOrder) {
    CurrentUser bare{"u", "u", "", "", {}, "u", std::nullopt};
    EXPECT_EQ(app::user_json(bare).dump(),
              R"({"id":"u","name":"u","email":"","tenantId":"","roles":[],"preferredUsername":"u","subdomain":null})");
    CurrentUser full{"i", "Jan \"J\"", "j@x", "t", {"a", "b"}, "jan", "szkola"};
    EXPECT_EQ(app::user_json(full).dump(),
              R"({"id":"i","name":"Jan \"J\"","email":"j@x","tenantId":"t","roles":["a","b"],"preferredUsername":"jan","subdomain":"szkola"})");
}

// The match is case-sensitive and needs an array under user.features. A wrong shape at any level,
// even a top-level array, gives false and not an exception.
TEST(Features, CodeTasksFlagTable) {
    struct Case { const char* name; const char* body; bool on; } cases[] = {
        {"present", R"({"user":{"features":["X","CODE_TASKS"]}})", true},
        {"lower case", R"({"user":{"features":["code_tasks"]}})", false},
        {"not an array", R"({"user":{"features":"CODE_TASKS"}})", false},
        {"missing", R"({"user":{}})", false},
        {"user not object", R"({"user":[1]})", false},
        {"top level array", R"([])", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(features::features_hold_code_tasks(nlohmann::json::parse(c.body)), c.on);
    }
}

// https turns into wss and http into ws, while a base without a scheme keeps its start. Trailing
// slashes go before /ws is added, both of them in the last row, so no double slash is left.
TEST(PushUrl, FromBase) {
    struct Case { const char* base; const char* url; } cases[] = {
        {"https://api.example:8443/", "wss://api.example:8443/ws"},
        {"http://127.0.0.1:8080", "ws://127.0.0.1:8080/ws"},
        {"api.example", "api.example/ws"},
        {"", "/ws"},
        {"https://a//", "wss://a/ws"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.base);
        EXPECT_EQ(app::push_url_from_base(c.base), c.url);
    }
}

}  // namespace
}  // namespace tavrin::auth
