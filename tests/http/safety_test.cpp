#include "lib/http/safety.h"

#include <gtest/gtest.h>

#include "lib/http/insecure.h"
#include "lib/http/percent.h"

namespace tavrin::http {
namespace {

TEST(PercentEncode, KeepsOnlyUnreserved) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"plain id", "abc-DEF_1.2~x", "abc-DEF_1.2~x"},
        {"slash and dots", "../etc/passwd", "..%2Fetc%2Fpasswd"},
        {"query chars", "a?b=c&d#e", "a%3Fb%3Dc%26d%23e"},
        {"space and percent", "a b%", "a%20b%25"},
        {"utf-8", "ż", "%C5%BC"},
        {"control", std::string("\r\n\0", 3), "%0D%0A%00"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(percent_encode(c.in), c.out);
        EXPECT_EQ(percent_decode(percent_encode(c.in)), c.in) << "round trip";
    }
}

TEST(PercentDecode, EscapesPlusAndMalformedInput) {
    struct Case {
        const char* name;
        std::string in;
        bool plus_is_space;
        std::string out;
    } cases[] = {
        {"either case", "%2f%2F", false, "//"},
        {"plus kept in paths", "a+b", false, "a+b"},
        {"plus in forms", "a+b", true, "a b"},
        {"bad digits kept", "%zz%4", false, "%zz%4"},
        {"escape at the end", "x%41", false, "xA"},
        {"percent alone", "%", false, "%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(percent_decode(c.in, c.plus_is_space), c.out);
    }
}

TEST(DisplayUrl, DropsUserInfoQueryAndFragment) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"query", "http://127.0.0.1:8080/api/v1/me?token=abc", "http://127.0.0.1:8080/api/v1/me"},
        {"fragment", "https://h/p#access_token=x", "https://h/p"},
        {"user info", "https://u:p@h:1/p", "https://h:1/p"},
        {"query without path", "wss://h?token=x", "wss://h"},
        {"bare path", "/api/v1/me?x=1", "/api/v1/me"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(display_url(c.in), c.out);
    }
}

TEST(InsecureOrigin, OnlyClearTextOffLoopback) {
    struct Case {
        const char* name;
        std::string url;
        std::optional<std::string> origin;
    } cases[] = {
        {"https", "https://api.example.com/x", std::nullopt},
        {"wss", "wss://api.example.com/ws?token=t", std::nullopt},
        {"http loopback v4", "http://127.0.0.1:8080/", std::nullopt},
        {"http loopback 127/8", "http://127.1.2.3/", std::nullopt},
        {"http localhost", "http://LocalHost:3000", std::nullopt},
        {"ws loopback v6", "ws://[::1]:9000/ws", std::nullopt},
        {"http remote", "http://api.example.com:8080/api?token=x", "http://api.example.com:8080"},
        {"ws remote with user info", "ws://u:p@10.0.0.5/ws?token=x", "ws://10.0.0.5"},
        {"upper-case scheme", "HTTP://example.com/", "HTTP://example.com"},
        {"lookalike host", "http://127.0.0.1.example.com/", "http://127.0.0.1.example.com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(insecure_origin(c.url), c.origin);
    }
}

}  // namespace
}  // namespace tavrin::http
