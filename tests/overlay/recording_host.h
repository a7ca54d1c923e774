// Doubles of the shell's window host and event sink that record each call
// as one line, with windows that exist once built, and a main thread that
// runs what is queued for it in a random order (queued work from different
// tasks may reach the real one in any order).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/window_host.h"

namespace tavrin::overlay::test {

class RecordingHost : public shell::WindowHost {
public:
    RecordingHost() : main_([this] { run_main(); }) {}
    ~RecordingHost() override {
        {
            std::lock_guard lock(queue_mutex_);
            stopping_ = true;
        }
        queued_.notify_one();
        main_.join();
    }
    int window_scale(const std::string&) override { return scale; }
    void run_on_main(std::function<void()> fn) override {
        if (std::this_thread::get_id() == main_.get_id()) return fn();
        {
            std::lock_guard lock(queue_mutex_);
            queue_.push_back(std::move(fn));
        }
        queued_.notify_one();
    }

    void show_window(const std::string& label) override { record("show " + label); }
    bool window_exists(const std::string& label) override {
        std::lock_guard lock(mutex_);
        return open_.contains(label);
    }
    Status build_window(const platform::WindowSettings& settings) override {
        record("build " + settings.label);
        std::lock_guard lock(mutex_);
        built.push_back(settings);
        if (fail_build == settings.label) return Error("no display");
        open_.insert(settings.label);
        return {};
    }
    Status close_window_by_label(const std::string& label) override {
        record("close " + label);
        std::lock_guard lock(mutex_);
        if (!open_.erase(label)) return Error("no window");
        return {};
    }
    Status destroy_window_by_label(const std::string& label) override {
        record("destroy " + label);
        std::lock_guard lock(mutex_);
        if (!open_.erase(label)) return Error("no window");
        return {};
    }
    Status place_window(const std::string& label, int x, int y, int w, int h) override {
        record("place " + label + " " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" +
               std::to_string(h));
        return exists_or_error(label);
    }
    Status set_click_through(const std::string& label) override {
        record("click-through " + label);
        return exists_or_error(label);
    }
    Status reveal_window(const std::string& label) override {
        record("reveal " + label);
        return exists_or_error(label);
    }

    // Hands over the lines and leaves the list empty, so each check sees only what happened since
    // the last take.
    std::vector<std::string> take_calls() {
        std::lock_guard lock(mutex_);
        return std::exchange(calls_, {});
    }

    std::string fail_build;  // a label whose window cannot be built
    std::vector<platform::WindowSettings> built;
    int scale = 1;

private:
    void run_main() {
        std::minstd_rand pick(std::random_device{}());
        std::unique_lock lock(queue_mutex_);
        for (;;) {
            queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            auto at = queue_.begin() + static_cast<std::ptrdiff_t>(pick() % queue_.size());
            auto fn = std::move(*at);
            queue_.erase(at);
            lock.unlock();
            fn();
            lock.lock();
        }
    }

    void record(std::string line) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(line));
    }
    Status exists_or_error(const std::string& label) {
        std::lock_guard lock(mutex_);
        if (!open_.contains(label)) return Error("no window " + label);
        return {};
    }
    std::mutex mutex_;
    std::set<std::string> open_;
    std::vector<std::string> calls_;
    std::mutex queue_mutex_;
    std::condition_variable queued_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::thread main_;  // last: starts once the rest is ready
};

}  // namespace tavrin::overlay::test
