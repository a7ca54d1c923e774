// The fixture of the lesson end-to-end tests: a signed-in student in a lesson
// for each test; its scratch folder stays behind when the test failed.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "lesson_e2e/lesson_session.h"

namespace tavrin::test {

class LessonTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto missing = LessonSession::missing_prerequisite(); !missing.empty()) GTEST_SKIP() << missing;
        s_ = std::make_unique<LessonSession>();
        ASSERT_EQ(s_->start(), "");
    }

    void TearDown() override {
        if (!s_) return;
        const std::filesystem::path scratch = s_->scratch;
        s_.reset();
        if (!HasFailure()) std::filesystem::remove_all(scratch);
    }

    std::unique_ptr<LessonSession> s_;
};

}  // namespace tavrin::test
