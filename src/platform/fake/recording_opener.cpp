/*
 * Turns each open or spawn request into an OpenerCall and passes it to record, which appends it to
 * the log file if a path was given, then to the list in memory, and only then applies a forced
 * failure.
 */
#include "platform/fake/recording_opener.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

namespace tavrin::platform::fake {
namespace {

// One write with O_APPEND keeps lines of concurrent writers whole.
Status append_line(const std::string& path, const std::string& line) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return Error("cannot open " + path + ": " + std::system_category().message(errno));
    const std::string data = line + "\n";
    ssize_t n;
    do {
        n = ::write(fd, data.data(), data.size());
    } while (n < 0 && errno == EINTR);
    // Saved at once because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (n != static_cast<ssize_t>(data.size())) {
        // A short write sets no errno, so it is reported as EIO.
        return Error("cannot write " + path + ": " + std::system_category().message(n < 0 ? err : EIO));
    }
    return {};
}

}  // namespace

std::string to_json_line(const OpenerCall& call) {
    nlohmann::ordered_json j;
    j["op"] = call.op;
    j["target"] = call.target;
    if (call.op == "spawn") j["args"] = call.args;
    // Indent -1 keeps the object on one line, and the replace handler substitutes invalid UTF-8
    // where dump would otherwise throw.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

RecordingOpener::RecordingOpener(std::string log_path) : log_path_(std::move(log_path)) {}

Status RecordingOpener::open_url(const std::string& url) { return record({"open_url", url, {}}); }

Status RecordingOpener::open_folder(const std::string& path) { return record({"open_folder", path, {}}); }

Status RecordingOpener::spawn(const std::string& program, const std::vector<std::string>& args) {
    return record({"spawn", program, args});
}

std::vector<OpenerCall> RecordingOpener::calls() const {
    std::lock_guard lock(mu_);
    return calls_;
}

void RecordingOpener::fail_with(std::optional<std::string> error_text) {
    std::lock_guard lock(mu_);
    failure_ = std::move(error_text);
}

Status RecordingOpener::record(OpenerCall call) {
    // Held across the file write too, so this object's lines in the file follow the same order as
    // calls_.
    std::lock_guard lock(mu_);
    if (log_path_) {
        // If the append fails, its error is returned and the call is left out of calls_, even when
        // a forced failure is set.
        if (auto written = append_line(*log_path_, to_json_line(call)); !written) return written;
    }
    calls_.push_back(std::move(call));
    if (failure_) return Error(*failure_);
    return {};
}

}  // namespace tavrin::platform::fake
