/*
 * Checks the settings helpers against fixed inputs and expected results: URL building, environment
 * lookups, the tenant cache, client headers, text truncation and clock conversion. Environment
 * cases put a variable in place with EnvVar, call the helper while that object lives, and rely on
 * its destructor to clear the variable again. The process environment is thus state shared between
 * tests, and an EnvVar has to outlive the calls it is meant to influence.
 */
#include "lib/settings/env.h"
#include "lib/settings/platform_api.h"
#include "lib/core/text.h"
#include "lib/core/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tavrin {
namespace {

// Sets or clears one variable for the scope of a test.
class EnvVar {
public:
    // A null value removes the variable, so a test can demand absence even when the process
    // inherited one. The name pointer is kept, not copied, and must outlive the object; string
    // literals do.
    EnvVar(const char* name, const char* value) : name_(name) {
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    // Clears instead of restoring: a value present before the constructor ran does not come back.
    ~EnvVar() { unsetenv(name_); }

private:
    const char* name_;
};

// Slashes at the end of the base are dropped, but none is added before the path: "me" yields
// "/api/v1me", so callers supply the leading slash.
TEST(Settings, ApiUrlJoinsBaseAndPath) {
    struct Case {
        const char* name;
        std::string base, path, url;
    } cases[] = {
        {"two trailing slashes", "https://api.example.com//", "/me", "https://api.example.com/api/v1/me"},
        {"no slashes", "https://api.example.com", "me", "https://api.example.com/api/v1me"},
        {"empty base", "", "/me", "/api/v1/me"},
        {"path kept as is", "http://h", "/a b?x", "http://h/api/v1/a b?x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(api_url(c.base, c.path), c.url);
    }
}

TEST(Settings, BackendUrlFromEnvironment) {
    struct Case {
        const char* name;
        const char* value;  // nullptr: unset
        std::string url;
    } cases[] = {
        {"local with slash", "http://127.0.0.1:8080/", "http://127.0.0.1:8080/api/v1/desktop-devices"},
        {"empty counts as set", "", "/api/v1/desktop-devices"},
        {"unset uses built-in", nullptr, std::string(builtin_backend_url()) + "/api/v1/desktop-devices"},
        {"invalid UTF-8 counts as unset", "http://\xff/", std::string(builtin_backend_url()) + "/api/v1/desktop-devices"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EnvVar env("VITE_BACKEND_URL", c.value);
        EXPECT_EQ(backend_api_url("/desktop-devices"), c.url);
    }
    EXPECT_EQ(builtin_backend_url().substr(0, 8), "https://");
}

TEST(Settings, EnvOr) {
    {
        EnvVar env("TAVRIN_TEST_VAR", "");
        EXPECT_EQ(env_or("TAVRIN_TEST_VAR", "dflt"), "");
    }
    {
        // 0xC3 opens a two-byte UTF-8 sequence and 0x28 cannot continue it, so the value is
        // malformed and the default is returned.
        EnvVar env("TAVRIN_TEST_VAR", "\xc3\x28");
        EXPECT_EQ(env_or("TAVRIN_TEST_VAR", "dflt"), "dflt");
    }
    EXPECT_EQ(env_or("TAVRIN_TEST_VAR", "dflt"), "dflt");
}

TEST(Settings, TenantCacheWinsOverEnvironment) {
    Tenant tenant;
    auto tenant_header = [&] {
        http::Request req;
        apply_client_headers(req, "tok", tenant);
        return req.headers;
    };
    using H = http::Headers;
    {
        // An empty variable means no tenant here, whereas env_or hands an empty value back as it
        // is.
        EnvVar env("TAVRIN_TENANT", "");
        EXPECT_EQ(tenant.current(), std::nullopt);
        EXPECT_EQ(tenant_header(), (H{{"Authorization", "Bearer tok"}, {"X-Client", "desktop/0.2.0"}}));
    }
    EnvVar env("TAVRIN_TENANT", "szkola");
    EXPECT_EQ(tenant_header(), (H{{"Authorization", "Bearer tok"},
                                  {"X-Client", "desktop/0.2.0"},
                                  {"X-Tavrin-Tenant", "szkola"}}));
    tenant.set("inna");
    EXPECT_EQ(tenant.current(), std::optional<std::string>("inna"));
    tenant.set("");  // a profile without a subdomain empties the cache
    EXPECT_EQ(tenant.current(), std::optional<std::string>("szkola"));
}

TEST(Settings, ClientHeaderValue) {
    EXPECT_EQ(client_header_value(), "desktop/0.2.0");
    EXPECT_EQ(client_header_value().size(), 13u);
}

// The limit counts UTF-8 bytes and leaves out the ellipsis. Two euro signs take 6 bytes; a limit
// of 4 would cut the second, so the text backs up to 3 bytes.
TEST(Settings, TruncateWithEllipsis) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t limit;
        std::string out;
    } cases[] = {
        {"fits exactly", "abc", 3, "abc"},
        {"one too long", "abcd", 3, "abc\u2026"},
        {"does not split a character", "a\u00e9", 2, "a\u2026"},
        {"limit zero", "abc", 0, "\u2026"},
        {"empty", "", 0, ""},
        {"three-byte character", "\u20ac\u20ac", 4, "\u20ac\u2026"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(truncate_with_ellipsis(c.text, c.limit), c.out);
    }
}

// Times before the epoch clamp to 0, since the unsigned result cannot hold them; 1999 microseconds
// become 1 ms.
TEST(Settings, UnixMillis) {
    using namespace std::chrono;
    struct Case {
        const char* name;
        system_clock::time_point time;
        std::uint64_t ms;
    } cases[] = {
        {"epoch", system_clock::time_point{}, 0},
        {"rounds down", system_clock::time_point{microseconds(1999)}, 1},
        {"before 1970", system_clock::time_point{-milliseconds(5)}, 0},
        {"just before 1970", system_clock::time_point{-microseconds(1)}, 0},
        {"2026", system_clock::time_point{seconds(1777882502)}, 1777882502000ull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unix_ms(c.time), c.ms);
    }
    EXPECT_GT(now_ms(), 1'700'000'000'000ull);
}

}  // namespace
}  // namespace tavrin
