/*
 * Table-driven checks of how reported monitors become numbered, named displays and how one of them
 * is picked. Data runs from a device string to a number, from monitor records to an ordered list,
 * and from that list plus an optional choice to a single display or none. When there is no list to
 * choose from, a stand-alone record is built from a monitor handle and its mode. Tests that need a
 * platform fill a fresh fake before the call, so no state passes between rows, and SCOPED_TRACE
 * names the row that fails.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "capture/display.h"
#include "platform/fake/fake_displays.h"

namespace tavrin::capture {
namespace {

using platform::MonitorHandle;
using platform::MonitorRecord;

// Sizes are signed so that a row can describe an unusable monitor, such as a height of -1. Every
// record sits at y = 0.
MonitorRecord monitor(std::string device, std::int32_t x, std::int64_t w, std::int64_t h, bool primary = false,
                      std::optional<std::string> name = std::nullopt) {
    MonitorRecord m;
    m.handle.device = std::move(device);
    m.friendly_name = std::move(name);
    m.x = x;
    m.y = 0;
    m.width = w;
    m.height = h;
    m.primary = primary;
    return m;
}

// An empty name becomes "Ekran " plus the index. Position and size are fixed because choosing a
// display is tested on index, primary flag and name.
DisplayInfo display(std::uint32_t index, bool primary, std::string name = "") {
    return {name.empty() ? "Ekran " + std::to_string(index) : name, 0, 0, 1920, 1080, index, primary};
}

// The device prefix is removed wherever it occurs, so a string holding it before 1 and again
// before 2 reads as 12. What remains may start with one plus sign and must otherwise be digits
// that fit 32 bits: 4294967295 is accepted, one more gives no number. Spaces, minus signs and
// other letters also give none.
TEST(Displays, NumberFromDeviceName) {
    struct Case {
        const char* device;
        std::optional<std::uint32_t> number;
    } cases[] = {
        {R"(\\.\DISPLAY3)", 3},     {R"(\\.\DISPLAY12)", 12},      {R"(\\.\DISPLAY+4)", 4},
        {R"(\\.\DISPLAY)", std::nullopt},  {R"(\\.\DISPLAY1\\.\DISPLAY2)", 12},
        {"7", 7},                   {"+7", 7},                      {"++7", std::nullopt},
        {"DP-1", std::nullopt},     {"HDMI1", std::nullopt},        {"", std::nullopt},
        {" 3", std::nullopt},       {"-3", std::nullopt},           {"4294967295", 4294967295u},
        {"4294967296", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        EXPECT_EQ(display_number(c.device), c.number);
    }
}

// A display takes its number from the device name, or else its 1-based place among the reported
// monitors. Places are counted before unusable sizes are skipped: with DP-2 at width 0, HDMI-1
// stays number 3 instead of moving up to 2. Trimming friendly names covers Unicode blanks such as
// U+00A0 and U+3000, not just ASCII spaces and tabs.
TEST(Displays, EnumerationKeepsOrderNumbersAndNames) {
    struct Case {
        const char* name;
        std::vector<MonitorRecord> monitors;
        std::vector<DisplayInfo> expect;
    } cases[] = {
        {"numbers from device names, system order kept",
         {monitor(R"(\\.\DISPLAY2)", 0, 1920, 1080), monitor(R"(\\.\DISPLAY1)", 1920, 1280, 1024, true),
          monitor(R"(\\.\DISPLAY3)", 3200, 800, 600)},
         {{"Ekran 2", 0, 0, 1920, 1080, 2, false},
          {"Ekran 1", 1920, 0, 1280, 1024, 1, true},
          {"Ekran 3", 3200, 0, 800, 600, 3, false}}},
        {"a skipped empty monitor still takes its place",
         {monitor("DP-1", 0, 1920, 1080, true), monitor("DP-2", 1920, 0, 1080), monitor("HDMI-1", 1920, 1024, 768)},
         {{"Ekran 1", 0, 0, 1920, 1080, 1, true}, {"Ekran 3", 1920, 0, 1024, 768, 3, false}}},
        {"friendly names are trimmed; blank ones give way to the number",
         {monitor("LEFT", 0, 1920, 1080, true, "\u00a0 DELL U2415\t "), monitor("RIGHT", 1920, 1920, 1080, false, " \u3000")},
         {{"DELL U2415", 0, 0, 1920, 1080, 1, true}, {"Ekran 2", 1920, 0, 1920, 1080, 2, false}}},
        {"negative height skipped", {monitor("A", 0, 10, -1)}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::fake::FakeDisplays displays;
        displays.set_monitors(c.monitors);
        EXPECT_EQ(list_displays(displays), c.expect);
        // The entries must drop the same unusable monitors as the display list, so the counts have
        // to agree: three records with one of zero width leave two.
        auto entries = enumerate_monitors(displays);
        ASSERT_EQ(entries.size(), c.expect.size());
    }
}

TEST(Displays, FailedEnumerationGivesAnEmptyList) {
    platform::fake::FakeDisplays displays;
    // The fake takes an error in place of a list. Callers of list_displays see a failed
    // enumeration as no displays at all.
    displays.set_monitors(make_error("RandR extension missing"));
    EXPECT_TRUE(list_displays(displays).empty());
}

// The chosen number comes first, then the primary display, then the first in the list. With
// displays 1 and 2, where 2 is primary, a choice of 5 matches nothing and gives 2; without a
// primary it gives 1.
TEST(Displays, ResolveChoosesTheNumberElsePrimaryElseFirst) {
    const std::vector<DisplayInfo> two_with_primary = {display(1, false), display(2, true)};
    const std::vector<DisplayInfo> two_without_primary = {display(1, false), display(2, false)};
    struct Case {
        const char* name;
        std::vector<DisplayInfo> list;
        std::optional<std::uint32_t> chosen;
        std::optional<std::uint32_t> expect_index;
    } cases[] = {
        {"chosen number found", two_with_primary, 1, 1},
        {"no choice: primary", two_with_primary, std::nullopt, 2},
        {"chosen number missing: primary", two_with_primary, 5, 2},
        {"chosen number missing, no primary: first", two_without_primary, 5, 1},
        {"no choice, no primary: first", two_without_primary, std::nullopt, 1},
        {"empty list with a choice", {}, 5, std::nullopt},
        {"empty list without a choice", {}, std::nullopt, std::nullopt},
        {"duplicate numbers: the first wins", {display(3, false, "A"), display(3, true, "B")}, 3, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = resolve_display(c.list, c.chosen);
        // Presence has to match before the index is compared, since expect_index is dereferenced
        // below.
        ASSERT_EQ(got.has_value(), c.expect_index.has_value());
        if (got) {
            EXPECT_EQ(got->index, *c.expect_index);
        }
    }
    // Both entries carry index 3, so the table above cannot tell them apart; the name can. B is
    // primary, which shows that the flag does not break a tie between equal numbers.
    EXPECT_EQ(resolve_display({display(3, false, "A"), display(3, true, "B")}, 3)->name, "A");
}

// The primary suffix is the sole optional part. Position and index stay out of the label, and a
// zero size is printed as it is.
TEST(Displays, Label) {
    struct Case {
        DisplayInfo display;
        const char* label;
    } cases[] = {
        {{"DELL U2415", 1920, 0, 1920, 1200, 2, false}, "DELL U2415 — 1920×1200"},
        {{"DELL U2415", 0, 0, 1920, 1200, 2, true}, "DELL U2415 — 1920×1200 (główny)"},
        {{"Ekran", 0, 0, 0, 0, 1, true}, "Ekran — 0×0 (główny)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(display_label(c.display), c.label);
    }
}

// The fallback is placed at the origin and marked primary. The mode's size counts only as a pair:
// 2560 with an unknown height gives 1920×1080, not 2560×1080. A device name without a number gives
// index 1.
TEST(Displays, FallbackRecord) {
    struct Case {
        const char* name;
        std::optional<MonitorHandle> handle;
        platform::ModeSize mode;
        DisplayInfo expect;
    } cases[] = {
        {"no handle", std::nullopt, {}, {"Ekran", 0, 0, 1920, 1080, 1, true}},
        {"mode size and number from the device", MonitorHandle{R"(\\.\DISPLAY4)"}, {2560, 1440},
         {"Ekran", 0, 0, 2560, 1440, 4, true}},
        {"zero width: both sides replaced", MonitorHandle{R"(\\.\DISPLAY2)"}, {0, 1440},
         {"Ekran", 0, 0, 1920, 1080, 2, true}},
        {"height unreadable: both sides replaced", MonitorHandle{"DP-1"}, {2560, std::nullopt},
         {"Ekran", 0, 0, 1920, 1080, 1, true}},
        {"whole screen", MonitorHandle{""}, {3840, 1080}, {"Ekran", 0, 0, 3840, 1080, 1, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::fake::FakeDisplays displays;
        // Without a handle there is no device to register a mode for, so that row exercises the
        // defaults alone.
        if (c.handle) displays.set_mode(c.handle->device, c.mode);
        EXPECT_EQ(fallback_display_info(displays, c.handle), c.expect);
    }
}

}  // namespace
}  // namespace tavrin::capture
