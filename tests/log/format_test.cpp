#include "lib/log/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavrin::log {
namespace {

using namespace std::chrono;

// 2026-05-04T08:15:02.123456Z
const Clock::time_point kWhen =
    sys_days{year{2026} / 5 / 4} + hours{8} + minutes{15} + seconds{2} + microseconds{123456};
const std::string kStamp = "2026-05-04T08:15:02.123456Z";

TEST(FormatTest, LineLayout) {
    struct Case {
        const char* name;
        Level level;
        std::string expected;
    } cases[] = {
        {"trace", Level::Trace, kStamp + " TRACE m\n"},
        {"debug", Level::Debug, kStamp + " DEBUG m\n"},
        {"info padded", Level::Info, kStamp + "  INFO m\n"},
        {"warn padded", Level::Warn, kStamp + "  WARN m\n"},
        {"error", Level::Error, kStamp + " ERROR m\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format_line(kWhen, c.level, "m", {}, false), c.expected);
    }
    EXPECT_EQ(format_line(kWhen, Level::Info, "tavrin-desktop starting v0.2.0", {}, false),
              "2026-05-04T08:15:02.123456Z  INFO tavrin-desktop starting v0.2.0\n");
}

TEST(FormatTest, TimestampIsUtcWithMicroseconds) {
    struct Case {
        const char* name;
        Clock::time_point when;
        const char* expected;
    } cases[] = {
        {"epoch", Clock::time_point{}, "1970-01-01T00:00:00.000000Z"},
        {"one microsecond before epoch", Clock::time_point{} - microseconds{1}, "1969-12-31T23:59:59.999999Z"},
        {"leap day, sub-microsecond dropped",
         sys_days{year{2024} / 2 / 29} + hours{23} + minutes{59} + seconds{59} + nanoseconds{999'999'999},
         "2024-02-29T23:59:59.999999Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format_timestamp(c.when), c.expected);
    }
}

TEST(FormatTest, FieldsInDebugForm) {
    struct Case {
        const char* name;
        Field field;
        const char* expected;
    } cases[] = {
        {"text quoted", {"cwd", "/home/ala"}, R"(cwd="/home/ala")"},
        {"escapes", {"s", "a\"b\\c\nd\re\tf"}, R"(s="a\"b\\c\nd\re\tf")"},
        {"control chars", {"s", std::string("\x01\x1b\x7f\0x", 5)}, R"(s="\u{1}\u{1b}\u{7f}\0x")"},
        {"non-ASCII kept", {"s", "zażółć"}, R"(s="zażółć")"},
        {"invalid byte shown", {"s", "a\xff"}, R"(s="a\xff")"},
        {"negative int", {"n", -5}, "n=-5"},
        {"unsigned max", {"n", std::numeric_limits<std::uint64_t>::max()}, "n=18446744073709551615"},
        {"int64 min", {"n", std::numeric_limits<std::int64_t>::min()}, "n=-9223372036854775808"},
        {"bool", {"ok", true}, "ok=true"},
        {"whole double", {"x", 1.0}, "x=1.0"},
        {"fraction", {"x", 1.5}, "x=1.5"},
        {"shortest round trip", {"x", 0.1}, "x=0.1"},
        {"negative zero", {"x", -0.0}, "x=-0.0"},
        {"large double", {"x", 1e20}, "x=1e20"},
        {"small double", {"x", 1.5e-5}, "x=1.5e-5"},
        {"NaN", {"x", std::nan("")}, "x=NaN"},
        {"infinity", {"x", -std::numeric_limits<double>::infinity()}, "x=-inf"},
        {"list", {"argv", std::vector<std::string>{"/usr/bin/tavrin", "tavrin://x\"y"}},
         R"(argv=["/usr/bin/tavrin", "tavrin://x\"y"])"},
        {"empty list", {"argv", std::vector<std::string>{}}, "argv=[]"},
        {"display form", {"err", Display{"timed out \"x\""}}, R"(err=timed out "x")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string line = format_line(kWhen, Level::Info, "m", {c.field}, false);
        EXPECT_EQ(line, kStamp + "  INFO m " + c.expected + "\n");
    }
}

TEST(FormatTest, SeveralFieldsInOrder) {
    EXPECT_EQ(format_line(kWhen, Level::Warn, "coordinator: połączenie nieudane", {{"err", "x"}, {"attempt", 3}},
                          false),
              kStamp + "  WARN coordinator: połączenie nieudane err=\"x\" attempt=3\n");
}

TEST(FormatTest, ColoursOnlyWhenAsked) {
    const std::string dim = "\x1b[2m", reset = "\x1b[0m", italic = "\x1b[3m";
    struct Case {
        const char* name;
        Level level;
        std::string coloured_level;
    } cases[] = {
        {"trace purple", Level::Trace, "\x1b[35mTRACE"},
        {"debug blue", Level::Debug, "\x1b[34mDEBUG"},
        {"info green", Level::Info, "\x1b[32m INFO"},
        {"warn yellow", Level::Warn, "\x1b[33m WARN"},
        {"error red", Level::Error, "\x1b[31mERROR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format_line(kWhen, c.level, "m", {{"k", 1}}, true),
                  dim + kStamp + reset + " " + c.coloured_level + reset + " m " + italic + "k" + reset + dim + "=" +
                      reset + "1\n");
        EXPECT_EQ(format_line(kWhen, c.level, "m", {{"k", 1}}, false).find('\x1b'), std::string::npos);
    }
}

}  // namespace
}  // namespace tavrin::log
