// An Opener that records what it is asked instead of launching anything:
// in memory, and optionally as JSON lines appended to a file. Only tests that
// link it directly use it; the product always opens through the system.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/opener.h"

namespace tavrin::platform::fake {

struct OpenerCall {
    std::string op;                 // "open_url", "open_folder" or "spawn"
    std::string target;             // the URL, the folder or the program
    std::vector<std::string> args;  // spawn only

    bool operator==(const OpenerCall&) const = default;
};

// {"op":"spawn","target":"prog","args":["a"]}; "args" only for spawn. No newline.
std::string to_json_line(const OpenerCall& call);

class RecordingOpener final : public Opener {
public:
    RecordingOpener() = default;
    // Every call is also appended to `log_path` as one JSON line.
    explicit RecordingOpener(std::string log_path);

    Status open_url(const std::string& url) override;
    Status open_folder(const std::string& path) override;
    Status spawn(const std::string& program, const std::vector<std::string>& args) override;

    // Calls so far, oldest first.
    std::vector<OpenerCall> calls() const;
    // Later calls are still recorded but fail with this text (nullopt: succeed again).
    void fail_with(std::optional<std::string> error_text);

private:
    Status record(OpenerCall call);

    std::optional<std::string> log_path_;
    mutable std::mutex mu_;
    std::vector<OpenerCall> calls_;
    std::optional<std::string> failure_;
};

}  // namespace tavrin::platform::fake
