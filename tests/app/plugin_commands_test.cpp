// What the main window's plugin section receives from the core: the answers
// of "intellij_plugin_status" and "install_intellij_plugin" through the
// dispatcher, over a student's home with two IDEs. The page's tests read the
// same answers from tests/contracts/intellij_plugin.json, so a change of
// shape on either side fails one of them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "support/eventually.h"
#include "app/async_reply.h"
#include "support/platform_doubles.h"
#include "app/commands/table.h"
#include "app/setup.h"
#include "platform/fake/fake_window_system.h"
#include "platform/fake/memory_credential_store.h"
#include "platform/fake/recording_opener.h"
#include "shell/app.h"
#include "shell/app_context.h"

namespace fs = std::filesystem;
using tavrin::shell::json;

namespace {

// Where the page's tests find the same answers; the scratch home reads as this.
constexpr const char* kContract = TAVRIN_CONTRACTS_DIR "/intellij_plugin.json";
constexpr std::string_view kStudentHome = "/home/uczen";

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class PluginCommands : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = fs::temp_directory_path() / ("tavrin-plugin-cmd-" + std::to_string(getpid()));
        fs::remove_all(scratch_);
        home_ = scratch_ / "home";
        // IntelliJ's own Linux layout: configurations named under ~/.config,
        // plugins under ~/.local/share. The Ultimate edition holds the plugin
        // (its archive unreadable, so the version marker names it).
        fs::create_directories(home_ / ".config/JetBrains/IntelliJIdea2025.3");
        fs::create_directories(home_ / ".config/JetBrains/IdeaIC2026.1");
        const fs::path plugins = home_ / ".local/share/JetBrains/IntelliJIdea2025.3";
        write_file(plugins / "tavrin/lib/tavrin-plugin.jar", "not a zip");
        write_file(plugins / ".tavrin-plugin-version", "1.2.0\n");

        tavrin::app::ServiceOptions options;
        const std::string home = home_.string();
        options.intellij_plugin.env = [home](const char* name) -> std::optional<std::string> {
            if (std::string_view(name) == "HOME") return home;
            return std::nullopt;
        };
        // A feed nobody answers: the latest version stays unknown.
        options.intellij_plugin.feed_base_url = "http://127.0.0.1:9";
        options.intellij_plugin.ide_running = [] { return false; };
        app_ = std::make_unique<tavrin::shell::App>(context_, windows_, opener_);
        auto services = tavrin::app::setup_app(
            *app_, tavrin::test::platform_doubles(std::make_shared<tavrin::platform::fake::MemoryCredentialStore>()),
            options);
        ASSERT_TRUE(services.ok());
        services_ = *services;
        services_->auth->feature_flags().set_code_tasks(true);
    }
    void TearDown() override { fs::remove_all(scratch_); }

    tavrin::shell::CommandResult run(const std::string& name, json args) {
        return tavrin::test::dispatch_and_wait(*services_, name, std::move(args));
    }

    // The text with the scratch home written as the student's.
    std::string as_student(std::string text) const {
        const std::string from = home_.string();
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
            text.replace(at, from.size(), kStudentHome);
        }
        return text;
    }

    static json contract() {
        std::ifstream in(kContract);
        std::stringstream text;
        text << in.rdbuf();
        return json::parse(text.str(), nullptr, false);
    }

    fs::path scratch_, home_;
    tavrin::shell::AppContext context_ = tavrin::shell::build_app_context();
    tavrin::platform::FakeWindowSystem windows_;
    tavrin::platform::fake::RecordingOpener opener_;
    std::unique_ptr<tavrin::shell::App> app_;
    std::shared_ptr<tavrin::app::Services> services_;
};

TEST_F(PluginCommands, StatusIsTheAnswerThePageReads) {
    const json expected = contract();
    ASSERT_TRUE(expected.is_object()) << "unreadable " << kContract;
    auto status = run("intellij_plugin_status", json::object());
    ASSERT_TRUE(status.ok()) << status.error().text();
    // Byte for byte: member names, their order and the state tags.
    EXPECT_EQ(as_student(status->dump()), expected["status"].dump());
}

TEST_F(PluginCommands, InstallErrorsAreTheCodesThePageMaps) {
    const json expected = contract();
    ASSERT_TRUE(expected.is_object()) << "unreadable " << kContract;
    const std::string community = (home_ / ".local/share/JetBrains/IdeaIC2026.1").string();
    struct Case {
        const char* name;
        json paths;
    } cases[] = {
        {"noTargetSelected", json::array({"/home/uczen/.local/share/JetBrains/PyCharm2025.3"})},
        // The paths exactly as the status gave them; the feed does not answer.
        {"feedUnavailable", json::array({community})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto install = run("install_intellij_plugin", json{{"paths", c.paths}});
        ASSERT_FALSE(install.ok());
        EXPECT_EQ(install.error().text(), expected["installErrors"][c.name].get<std::string>());
    }
}

}  // namespace
