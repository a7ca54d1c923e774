// Records what the shell hands to the system's handler.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/opener.h"

namespace tavrin::shell::test {

// Starts nothing and returns a default Status from each call, so tests can check what would have
// been opened.
class RecordingOpener final : public platform::Opener {
public:
    Status open_url(const std::string& url) override {
        urls.push_back(url);
        // Runs after the URL is stored, so the callback already finds it in urls. It may be left
        // empty.
        if (on_open) on_open(url);
        return {};
    }
    Status open_folder(const std::string& path) override {
        folders.push_back(path);
        return {};
    }
    // Keeps the program name only; the arguments are dropped.
    Status spawn(const std::string& program, const std::vector<std::string>&) override {
        programs.push_back(program);
        return {};
    }
    std::vector<std::string> urls, folders, programs;
    std::function<void(const std::string&)> on_open;
};

}  // namespace tavrin::shell::test
