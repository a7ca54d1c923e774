#include "lib/log/filter.h"

#include <gtest/gtest.h>

namespace tavrin::log {
namespace {

constexpr std::string_view kOther = "hyper::client";
const std::string kCoordinator = std::string(kLib) + "::coordinator";

TEST(FilterTest, DecidesByMostSpecificTarget) {
    struct Case {
        const char* name;
        const char* spec;
        Level level;
        std::string target;
        bool passes;
    } cases[] = {
        {"default: own debug", "info,tavrin_desktop_lib=debug", Level::Debug, std::string(kLib), true},
        {"default: own submodule debug", "info,tavrin_desktop_lib=debug", Level::Debug, kCoordinator, true},
        {"default: own trace", "info,tavrin_desktop_lib=debug", Level::Trace, std::string(kLib), false},
        {"default: other debug", "info,tavrin_desktop_lib=debug", Level::Debug, std::string(kOther), false},
        {"default: other info", "info,tavrin_desktop_lib=debug", Level::Info, std::string(kOther), true},
        {"warn: own info", "warn", Level::Info, std::string(kLib), false},
        {"warn: own warn", "warn", Level::Warn, std::string(kLib), true},
        {"warn: other error", "warn", Level::Error, std::string(kOther), true},
        {"prefix is a module path, not text", "error,a::b=trace", Level::Debug, "a::bc", false},
        {"word prefix is not a module", "info,tavrin=debug", Level::Debug, std::string(kLib), false},
        {"prefix covers itself", "error,a::b=trace", Level::Debug, "a::b", true},
        {"prefix covers submodules", "error,a::b=trace", Level::Debug, "a::b::c", true},
        {"longer target wins whatever the order", "a::b::c=error,a::b=trace", Level::Warn, "a::b::c::d", false},
        {"longer target wins, other order", "a::b=error,a::b::c=trace", Level::Trace, "a::b::c", true},
        {"target off", "trace,noisy=off", Level::Error, "noisy::x", false},
        {"global off", "off", Level::Error, "x", false},
        {"no matching directive", "a=trace", Level::Error, "b", false},
        {"empty items skipped", ",,warn,,", Level::Warn, "x", true},
        {"blanks around items", " debug , x = error ", Level::Debug, "y", true},
        {"level names in capitals", "WARN", Level::Warn, "x", true},
        {"later duplicate replaces earlier", "x=trace,x=error", Level::Warn, "x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = Filter::parse(c.spec);
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ(f->enabled(c.level, c.target), c.passes);
    }
}

TEST(FilterTest, AnyInvalidDirectiveRejectsTheWholeList) {
    const char* invalid[] = {"verbose", "info,verbose", "x=loud", "=info", "x=", "info,a b=debug",
                             "x=info=debug", "info,tavrin[span]=debug"};
    for (const char* spec : invalid) {
        SCOPED_TRACE(spec);
        EXPECT_FALSE(Filter::parse(spec).has_value());
    }
}

TEST(FilterTest, ChoosesFromTheEnvironmentValue) {
    struct Case {
        const char* name;
        std::optional<std::string> value;
        bool own_debug;
        bool other_info;
        bool other_warn;
    } cases[] = {
        {"unset: default", std::nullopt, true, true, true},
        {"warn replaces the default", std::string("warn"), false, false, true},
        {"empty: nothing passes", std::string(""), false, false, false},
        {"one invalid among valid: default", std::string("warn,tavrin_desktop_lib=chatty"), true, true, true},
        {"not UTF-8: default", std::string("warn\xff"), true, true, true},
        {"overlong UTF-8: default", std::string("warn\xc0\xaf"), true, true, true},
        {"non-ASCII but valid: parsed, invalid target", std::string("ż=info"), true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Filter f = choose_filter(c.value);
        EXPECT_EQ(f.enabled(Level::Debug, kLib), c.own_debug);
        EXPECT_EQ(f.enabled(Level::Info, kOther), c.other_info);
        EXPECT_EQ(f.enabled(Level::Warn, kOther), c.other_warn);
    }
}

TEST(FilterTest, RecognisesWellFormedUtf8) {
    struct Case {
        const char* name;
        std::string text;
        bool valid;
    } cases[] = {
        {"ascii", "info", true},
        {"two and three bytes", "zażółć €", true},
        {"four bytes", "\xf0\x9f\x98\x80", true},
        {"lone continuation", "\x80", false},
        {"truncated sequence", "\xe2\x82", false},
        {"surrogate", "\xed\xa0\x80", false},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_valid_utf8(c.text), c.valid);
    }
}

}  // namespace
}  // namespace tavrin::log
