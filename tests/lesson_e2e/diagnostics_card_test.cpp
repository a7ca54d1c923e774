// The main window's diagnostics card while the teacher has diagnostics on:
// it appears with the "diag_start", its count follows the reports the
// platform receives on the push channel, and it goes away when the run stops,
// by the teacher's "diag_stop" or by the student's "Wyłącz diagnostykę".
// The card is read as the page's text (select all, copy) of the real window.
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/eventually.h"
#include "lesson_e2e/lesson_session.h"
#include "lesson_e2e/lesson_test.h"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// "Wyłącz diagnostykę" in the home view of the 420 x 560 main window while a
// lesson runs and the card is the last one (measured on the page).
constexpr int kStopDiagX = 210, kStopDiagY = 348;

// What the card shows, read from the page's text; none without the card.
struct CardText {
    std::uint64_t sent = 0;
    std::string ends_in;  // "mm:ss"
};

// The text after `label`, up to the end of its line, once blanks are skipped.
std::optional<std::string> value_after(const std::string& text, const std::string& label) {
    auto at = text.find(label);
    if (at == std::string::npos) return std::nullopt;
    at += label.size();
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    auto end = text.find('\n', at);
    std::string value = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
    return value;
}

std::optional<CardText> read_card(const std::string& page) {
    if (page.find("Diagnostyka") == std::string::npos) return std::nullopt;
    const auto sent = value_after(page, "Wysłano raportów");
    const auto ends = value_after(page, "Koniec za");
    if (!sent || !ends || sent->empty() || sent->find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return CardText{std::stoull(*sent), *ends};
}

// "mm:ss" as seconds; -1 when it is not that form.
int countdown_seconds(const std::string& text) {
    if (text.size() < 5 || text[text.size() - 3] != ':') return -1;
    const std::string minutes = text.substr(0, text.size() - 3), seconds = text.substr(text.size() - 2);
    if (minutes.find_first_not_of("0123456789") != std::string::npos ||
        seconds.find_first_not_of("0123456789") != std::string::npos || minutes.size() < 2) {
        return -1;
    }
    return std::stoi(minutes) * 60 + std::stoi(seconds);
}

bool home_view(const std::string& page) { return page.find("Połączenie z Tavrin") != std::string::npos; }

enum class Stop { TeacherCommand, StudentButton };

class DiagnosticsCard : public LessonTest, public ::testing::WithParamInterface<Stop> {
protected:
    bool command(const std::string& id, const std::string& action) {
        return s_->push("device_command", {{"lessonId", kLesson}, {"commandId", id}, {"action", action}});
    }

    // "diag_report" frames of the run the command `id` started.
    std::size_t reports_of(const std::string& id) const {
        std::size_t n = 0;
        for (const auto& f : s_->push_frames_sent()) {
            const json frame = json::parse(f, nullptr, false);
            if (frame.is_object() && frame.value("type", "") == "diag_report" &&
                frame["payload"].value("commandId", "") == id)
                ++n;
        }
        return n;
    }

    std::optional<CardText> card() { return read_card(s_->app->page_text()); }

    void save_screen(const std::string& name) {
        (void)run_program({"/usr/bin/import", "-window", "root", (s_->scratch / name).string()});
    }
};

TEST_P(DiagnosticsCard, CountsTheReportsAndGoesAwayWhenTheRunStops) {
    std::string page;
    ASSERT_TRUE(eventually([&] { return home_view(page = s_->app->page_text()); })) << "the home view never showed";
    EXPECT_EQ(page.find("Diagnostyka"), std::string::npos) << "a card before any run:\n" << page;

    ASSERT_TRUE(command("D-1", "diag_start"));
    std::optional<CardText> seen;
    ASSERT_TRUE(eventually([&] { return (seen = card()).has_value(); })) << s_->app->page_text() << s_->app_log();
    // A fresh 30-minute window, counting down.
    const int left = countdown_seconds(seen->ends_in);
    EXPECT_GT(left, 29 * 60) << seen->ends_in;
    EXPECT_LE(left, 30 * 60) << seen->ends_in;

    // The count rises with the reports that go out; the platform has every
    // one the card counts, but the one still on its way.
    const std::uint64_t first_count = seen->sent;
    std::string disagreement;
    ASSERT_TRUE(eventually(
        [&] {
            seen = card();
            const auto received = reports_of("D-1");
            if (!seen) return false;
            if (disagreement.empty() && (seen->sent + 1 < received || received + 1 < seen->sent)) {
                disagreement = "the card showed " + std::to_string(seen->sent) + " reports, the platform had " +
                               std::to_string(received);
            }
            return seen->sent >= first_count + 2;
        },
        std::chrono::seconds(30)))
        << "the count stayed at " << (seen ? seen->sent : 0) << "\n" << s_->app_log();
    EXPECT_EQ(disagreement, "");
    EXPECT_LT(countdown_seconds(seen->ends_in), left) << "the countdown stood still";

    switch (GetParam()) {
        case Stop::TeacherCommand:
            ASSERT_TRUE(command("D-2", "diag_stop"));
            break;
        case Stop::StudentButton:
            s_->app->click(kStopDiagX, kStopDiagY);
            break;
    }
    // A read that fails shows no home view either: the view must be there, the card not.
    const bool gone = eventually([&] {
        page = s_->app->page_text();
        return home_view(page) && page.find("Diagnostyka") == std::string::npos;
    });
    if (!gone) save_screen("main-window.png");
    EXPECT_TRUE(gone) << "the card stayed (screen: " << (s_->scratch / "main-window.png") << ")\n"
                      << page;
    const std::string why = GetParam() == Stop::StudentButton ? "wyłączone przez ucznia" : "polecenie nauczyciela";
    EXPECT_TRUE(eventually([&] {
        const std::string log = s_->app_log();
        const auto at = log.find("diagnostyka: raporty wyłączone");
        return at != std::string::npos && log.find(why, at) != std::string::npos;
    })) << s_->app_log();

    // Nothing goes out after the stop, and nothing but time shows it: half a
    // second for a report already built at the stop to land, then the 5 s
    // report period and one second more.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto stopped_at = reports_of("D-1");
    std::this_thread::sleep_for(std::chrono::seconds(6));
    EXPECT_EQ(reports_of("D-1"), stopped_at);
}

INSTANTIATE_TEST_SUITE_P(Stops, DiagnosticsCard, ::testing::Values(Stop::TeacherCommand, Stop::StudentButton),
                         [](const auto& info) {
                             return std::string(info.param == Stop::TeacherCommand ? "TeacherCommand"
                                                                                  : "StudentButton");
                         });

}  // namespace
}  // namespace tavrin::test
