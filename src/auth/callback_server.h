// The one-shot loopback HTTP listener that receives the identity provider's
// redirect with the authorization code.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/async/runtime.h"
#include "lib/core/result.h"

namespace tavrin::auth {

inline constexpr std::string_view kCallbackPath = "/tavrin-desktop/callback";

struct CallbackOptions {
    // One deadline for the whole wait.
    std::chrono::milliseconds deadline = std::chrono::seconds(300);
    // A connection that sends no complete request head in this time is dropped.
    std::chrono::milliseconds connection_read_timeout = std::chrono::seconds(5);
    // Cap of the request line and headers together.
    std::size_t head_limit = 8 * 1024;
};

// What one request to the listener means.
struct CallbackVerdict {
    enum class Kind { Reply, Fail, Code };
    Kind kind = Kind::Reply;
    int status = 0;
    bool html = false;
    std::string body;   // reply body (text or the page's message)
    std::string error;  // Fail: the sign-in's error text
    std::string code;   // Code: the authorization code
};

// The decision for one request line (without its line end), as the table of
// the callback flow says; pure, for tests.
CallbackVerdict judge_callback_request(std::string_view request_line, std::string_view expected_state);

// "HTTP/1.1 ..." reply bytes.
std::string text_response(int status, std::string_view body);
std::string html_response(int status, std::string_view message);

// The URL path of a request target after normalisation ("." and ".."
// segments resolved); none when the target is not a valid URL tail.
struct TargetParts {
    std::string path;
    std::string query;
};
std::optional<TargetParts> parse_request_target(std::string_view target);

class CallbackListener {
public:
    // Binds 127.0.0.1 on a port the system picks.
    static Result<std::unique_ptr<CallbackListener>> bind();
    ~CallbackListener();

    unsigned short port() const { return port_; }

    // Serves connections side by side (a silent one delays no other, a broken
    // one loses only itself) until a valid callback, a fatal request or the
    // deadline. The listener is closed when it returns.
    async::Task<Result<std::string>> wait_for_code(std::string expected_state, CallbackOptions options);

private:
    struct Impl;
    explicit CallbackListener(std::unique_ptr<Impl> impl, unsigned short port);
    std::unique_ptr<Impl> impl_;
    unsigned short port_;
};

}  // namespace tavrin::auth
