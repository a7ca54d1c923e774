/*
 * Compares the writers' output byte for byte: compact, with non-ASCII text left as UTF-8, in
 * either insertion or sorted order.
 */
#include "lib/json/writer.h"

#include <gtest/gtest.h>

namespace tavrin::json {
namespace {

TEST(Writer, OrderedKeepsListedOrderCompact) {
    nlohmann::ordered_json v;
    v["t"] = "control_status";
    v["seq"] = 7;
    v["active"] = true;
    v["name"] = "Zażółć \"gęślą\"";
    v["ratio"] = 0.5;
    v["list"] = {1, 2};
    v["none"] = nullptr;
    EXPECT_EQ(write_ordered(v),
              R"({"t":"control_status","seq":7,"active":true,"name":"Zażółć \"gęślą\"","ratio":0.5,"list":[1,2],"none":null})");
}

TEST(Writer, SortedOrdersMemberNamesAtEveryLevel) {
    nlohmann::json v;
    v["zeta"] = 1;
    v["alpha"] = {{"y", "ü"}, {"b", false}};
    v["Mid"] = -3;
    // Names sort by byte value, so the capital in "Mid" comes before "alpha".
    EXPECT_EQ(write_sorted(v), R"({"Mid":-3,"alpha":{"b":false,"y":"ü"},"zeta":1})");
}

TEST(Writer, ControlCharactersEscapedAndInvalidUtf8Replaced) {
    nlohmann::json v = {{"s", std::string("a\nb\x01") + "\xFF"}};
    // A lone FF byte is never valid UTF-8; it becomes U+FFFD, written EF BF BD, and the write
    // still succeeds.
    EXPECT_EQ(write_sorted(v), "{\"s\":\"a\\nb\\u0001\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace tavrin::json
