/*
 * Checks what the tray menu offers in each state and how its item ids are read back. The menu is
 * built from the name of a requesting teacher, the display list and the selected display number,
 * then flattened to text so that one string comparison covers ids, labels, order, nesting and
 * check marks. The other tests cover the two small conversions around it: from the shared
 * selection cell to an optional number, and from a clicked item's id to a display number.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tray/tray_menu.h"

namespace tavrin::tray {
namespace {

using Kind = platform::TrayMenuEntry::Kind;
using capture::DisplayInfo;

// The index also goes into the name, so display(2, false) is "Ekran 2" and the expected texts show
// which display an entry came from.
DisplayInfo display(std::uint32_t index, bool primary) {
    return {"Ekran " + std::to_string(index), 0, 0, 1920, 1080, index, primary};
}

// "id|text|kind" per entry, "[...]" around a submenu's entries, "*" after a checked item.
std::string describe(const platform::TrayMenu& menu) {
    std::string out;
    for (const auto& e : menu) {
        // The line break goes before each entry but the first, so the text has no trailing newline
        // to account for.
        if (!out.empty()) out += "\n";
        switch (e.kind) {
            case Kind::Separator: out += "---"; break;
            case Kind::Item: out += e.id + "|" + e.text; break;
            case Kind::Check: out += e.id + "|" + e.text + (e.checked ? " *" : ""); break;
            // Recursion writes the nested entries with the same rules, between a line ending in
            // "[" and a line with "]".
            case Kind::Submenu: out += e.text + " [\n" + describe(e.entries) + "\n]"; break;
        }
        // Applies to each kind of entry. None of the expected texts contains the mark, so an entry
        // that turns up disabled fails its case.
        if (!e.enabled) out += " (disabled)";
    }
    return out;
}

TEST(TrayMenu, ItemsTextsOrderAndCheckMark) {
    const std::vector<DisplayInfo> one = {display(1, true)};
    // The primary display comes second on purpose of the cases below: a menu that sorted the
    // displays, or checked the first one instead of the primary, would not match.
    const std::vector<DisplayInfo> two = {display(2, false), display(1, true)};
    // An empty selected falls back to the primary display, while a number is taken literally: 2
    // moves the mark away from the primary, and 7, which no display has, leaves both unmarked. The
    // display submenu appears with two displays and is absent with one or none.
    struct Case {
        const char* name;
        std::optional<std::string> teacher;
        std::vector<DisplayInfo> displays;
        std::optional<std::uint32_t> selected;
        const char* expect;
    } cases[] = {
        {"no request, one display: no submenu", std::nullopt, one, std::nullopt,
         "tray_stop_share|Zatrzymaj udostępnianie\n---\ntray_show|Pokaż okno\ntray_quit|Zakończ"},
        {"pending request: allow and deny instead of stop", "Anna Kowalska", one, std::nullopt,
         "tray_consent_allow|✓ Pozwól sterować: Anna Kowalska\ntray_consent_deny|✗ Odmów\n---\n"
         "tray_show|Pokaż okno\ntray_quit|Zakończ"},
        {"two displays, none selected: the primary is checked", std::nullopt, two, std::nullopt,
         "tray_stop_share|Zatrzymaj udostępnianie\nUdostępniany ekran [\n"
         "tray_display_2|Ekran 2 — 1920×1080\ntray_display_1|Ekran 1 — 1920×1080 (główny) *\n]\n---\n"
         "tray_show|Pokaż okno\ntray_quit|Zakończ"},
        {"two displays, the selected one is checked", "Jan", two, 2u,
         "tray_consent_allow|✓ Pozwól sterować: Jan\ntray_consent_deny|✗ Odmów\nUdostępniany ekran [\n"
         "tray_display_2|Ekran 2 — 1920×1080 *\ntray_display_1|Ekran 1 — 1920×1080 (główny)\n]\n---\n"
         "tray_show|Pokaż okno\ntray_quit|Zakończ"},
        {"a selection no display has checks nothing", std::nullopt, two, 7u,
         "tray_stop_share|Zatrzymaj udostępnianie\nUdostępniany ekran [\n"
         "tray_display_2|Ekran 2 — 1920×1080\ntray_display_1|Ekran 1 — 1920×1080 (główny)\n]\n---\n"
         "tray_show|Pokaż okno\ntray_quit|Zakończ"},
        {"no displays at all", std::nullopt, {}, std::nullopt,
         "tray_stop_share|Zatrzymaj udostępnianie\n---\ntray_show|Pokaż okno\ntray_quit|Zakończ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(build_tray_menu(c.teacher, c.displays, c.selected)), c.expect);
    }
}

// The cell has no separate empty state: a fresh one reads as no selection, and storing 3 makes it
// read as 3.
TEST(TrayMenu, SelectedCellZeroMeansNone) {
    capture::SelectedDisplay cell;
    EXPECT_EQ(selected_display_number(cell), std::nullopt);
    cell.index = 3;
    EXPECT_EQ(selected_display_number(cell), 3u);
}

// The digits after the prefix must fill the rest of the id and fit 32 bits: 4294967295 is the
// largest accepted value and one more gives no number. A single plus and leading zeros are
// accepted. Zero comes back as 0 here, although the selection cell uses 0 for "none", so the
// parser does not filter it.
TEST(TrayMenu, DisplayItemNumber) {
    struct Case {
        const char* id;
        std::optional<std::uint32_t> number;
    } cases[] = {
        {"tray_display_2", 2u},
        {"tray_display_+2", 2u},
        {"tray_display_0", 0u},
        {"tray_display_007", 7u},
        {"tray_display_4294967295", 4294967295u},
        {"tray_display_4294967296", std::nullopt},
        {"tray_display_", std::nullopt},
        {"tray_display_+", std::nullopt},
        {"tray_display_-1", std::nullopt},
        {"tray_display_++1", std::nullopt},
        {"tray_display_a", std::nullopt},
        {"tray_display_1a", std::nullopt},
        {"tray_display_ 1", std::nullopt},
        {"tray_show", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(display_item_number(c.id), c.number);
    }
}

}  // namespace
}  // namespace tavrin::tray
