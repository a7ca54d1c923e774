// Which target the set-up's lines of the input engine are written under: this
// program's log passes only the injector's target, so a line shows up here
// only when it carries that target.
#include <gtest/gtest.h>

#include "diag/pipeline_stats.h"
#include "input/input_thread.h"
#include "support/log_capture.h"

namespace tavrin::input {
namespace {

constexpr const char* kOnlyTheInjector = "off,tavrin_desktop_lib::input::injector=warn";

TEST(InputSetUp, AnEngineThatCannotStartIsTheInjectorsWarning) {
    test::LogCapture log;
    DesktopInjector::Options options;
    options.make_engine = []() -> Result<std::unique_ptr<platform::InputEngine>> { return make_error("no XTEST"); };
    auto input = start_input_thread(std::move(options), std::make_shared<diag::PipelineStats>());
    const std::string line = log.line(
        "WARN silnik wejścia niedostępny — utworzenie odłożone do pierwszego zdarzenia, restart niepotrzebny");
    ASSERT_FALSE(line.empty()) << "not under the injector's target:\n" << log.lines();
    EXPECT_NE(line.find(R"(error="no XTEST")"), std::string::npos) << line;
    EXPECT_EQ(log.count("wątek wstrzykiwania wystartował"), 0u) << "the thread's own lines keep their target";
}

}  // namespace
}  // namespace tavrin::input

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!GTEST_FLAG_GET(list_tests)) tavrin::test::install_test_logger(tavrin::input::kOnlyTheInjector);
    return RUN_ALL_TESTS();
}
