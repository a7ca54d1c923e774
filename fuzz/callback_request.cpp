// The sign-in callback's request line and its query form. The first input
// line is the request line; the verdict must follow the callback table, the
// target's normalised path must be stable, and a form read back from its
// encoding must give the same fields.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "auth/callback_server.h"
#include "check.h"
#include "lib/core/utf8.h"
#include "lib/http/form.h"

namespace {

constexpr std::string_view kState = "st4te-Xy_9";

void check_reply(const std::string& reply, int status) {
    const std::string head = "HTTP/1.1 " + std::to_string(status) + " ";
    FUZZ_CHECK(reply.rfind(head, 0) == 0, "a reply without its status line");
    const auto body_at = reply.find("\r\n\r\n");
    FUZZ_CHECK(body_at != std::string::npos, "a reply without the end of its head");
    const std::string length = "Content-Length: " + std::to_string(reply.size() - body_at - 4) + "\r\n";
    FUZZ_CHECK(reply.find(length) < body_at, "a reply whose Content-Length is not its body's");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string_view line = input.substr(0, input.find('\n'));

    using Kind = tavrin::auth::CallbackVerdict::Kind;
    const auto verdict = tavrin::auth::judge_callback_request(line, kState);
    switch (verdict.kind) {
        case Kind::Code:
            FUZZ_CHECK(verdict.status == 200, "a code without 200");
            FUZZ_CHECK(line.find("state=") != std::string_view::npos, "a code accepted without a state");
            break;
        case Kind::Fail:
            FUZZ_CHECK(verdict.status == 400 && !verdict.error.empty(), "a failure without 400 and a reason");
            FUZZ_CHECK(verdict.code.empty(), "a failure that carries a code");
            break;
        case Kind::Reply:
            FUZZ_CHECK(verdict.code.empty() && verdict.error.empty(), "a plain reply that carries a code or a reason");
            break;
    }
    check_reply(verdict.html ? tavrin::auth::html_response(verdict.status, verdict.body)
                             : tavrin::auth::text_response(verdict.status, verdict.body),
                verdict.status);

    if (auto target = tavrin::auth::parse_request_target(line)) {
        FUZZ_CHECK(target->path.rfind('/', 0) == 0, "a normalised path that does not start with /");
        auto again = tavrin::auth::parse_request_target(target->path);
        FUZZ_CHECK(again && again->path == target->path, "normalising a normalised path changed it");
    }

    // The form after the first line (or the whole input without one).
    const std::string_view query = line.size() < input.size() ? input.substr(line.size() + 1) : input;
    const auto fields = tavrin::http::form_decode(query);
    const auto reread = tavrin::http::form_decode(tavrin::http::form_encode(fields));
    FUZZ_CHECK(reread == fields, "a form read back from its encoding differs");
    return 0;
}
