// Doubles of what the consent keeper talks to: an event sink and a window
// host that record what they were asked, and a token service.
#pragma once

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <ostream>

#include "auth/access_tokens.h"
#include "consent/consent_state.h"
#include "support/recording_events.h"
#include "shell/window_host.h"

namespace tavrin::consent {

// Failure messages show the state's dump.
inline void PrintTo(const ConsentState& state, std::ostream* out) { *out << describe(state); }

}  // namespace tavrin::consent

namespace tavrin::consent::testing {

using test::Emitted;
using test::RecordingEvents;

// Windows by label; "build <label>" and "close <label>" are recorded.
class RecordingWindows final : public shell::WindowHost {
public:
    void show_window(const std::string& label) override { record("show " + label); }
    bool window_exists(const std::string& label) override {
        std::lock_guard lock(mutex_);
        return open_.contains(label);
    }
    Status build_window(const platform::WindowSettings& settings) override {
        std::lock_guard lock(mutex_);
        if (fail_build_) return make_error("display gone");
        if (!open_.insert(settings.label).second) return make_error("label taken");
        ops_.push_back("build " + settings.label);
        built_.push_back(settings);
        return {};
    }
    Status close_window_by_label(const std::string& label) override {
        std::lock_guard lock(mutex_);
        if (open_.erase(label)) ops_.push_back("close " + label);
        return {};
    }
    Status place_window(const std::string&, int, int, int, int) override { return {}; }
    Status set_click_through(const std::string&) override { return {}; }
    int window_scale(const std::string&) override { return 1; }
    Status destroy_window_by_label(const std::string&) override { return {}; }
    void run_on_main(std::function<void()> fn) override { fn(); }
    Status reveal_window(const std::string& label) override {
        record("reveal " + label);
        return {};
    }

    // Closed by hand, as the page or its frame would.
    void user_closes(const std::string& label) {
        std::lock_guard lock(mutex_);
        // Unlike a close by the keeper, this leaves no record, so tests can use it between cases.
        open_.erase(label);
    }
    void fail_builds() {
        std::lock_guard lock(mutex_);
        // Stays on for the rest of this object's life; there is no way to turn it off.
        fail_build_ = true;
    }
    std::vector<std::string> ops() const {
        std::lock_guard lock(mutex_);
        return ops_;
    }
    std::vector<platform::WindowSettings> built() const {
        std::lock_guard lock(mutex_);
        return built_;
    }
    bool is_open(const std::string& label) const {
        std::lock_guard lock(mutex_);
        return open_.contains(label);
    }
    void clear_ops() {
        std::lock_guard lock(mutex_);
        // Clears only the list of operations. Open windows and the stored build settings remain.
        ops_.clear();
    }

private:
    // Takes the lock itself, so callers must not already hold it.
    void record(std::string op) {
        std::lock_guard lock(mutex_);
        ops_.push_back(std::move(op));
    }
    mutable std::mutex mutex_;
    std::set<std::string> open_;
    std::vector<std::string> ops_;
    std::vector<platform::WindowSettings> built_;
    bool fail_build_ = false;
};

class FakeTokens final : public auth::AccessTokens {
public:
    // Without a token each request for one fails, as when a refresh has been rejected.
    explicit FakeTokens(std::optional<std::string> token) : token_(std::move(token)) {}
    async::Task<Result<std::string>> get_access_token() override {
        if (token_) co_return *token_;
        co_return make_error("refresh rejected");
    }

private:
    std::optional<std::string> token_;
};

}  // namespace tavrin::consent::testing
