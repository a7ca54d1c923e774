// "desktop:join_session_requested" payloads as the push channel's lenient
// reader gives them: read or refused, never more.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "lessons/join_request.h"
#include "lib/json/lenient.h"

// A refusal needs a non-empty reason. A success is compared with the payload itself, so the reader
// cannot invent a token or a policy.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto value = tavrin::json::parse_lenient(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!value) return 0;
    const tavrin::shell::json payload = *value;
    auto request = tavrin::lessons::read_join_request(payload);
    if (!request) {
        FUZZ_CHECK(!request.error().text().empty(), "a refusal without a reason");
        return 0;
    }
    // Comes before the lookups below, which need an object that holds livekitToken.
    FUZZ_CHECK(payload.is_object(), "a join request read from something not an object");
    FUZZ_CHECK(request->token == payload["livekitToken"].get<std::string>(), "the token read is not the payload's");
    const auto policy = payload.find("joinPolicy");
    // Worked out apart from the reader: a missing joinPolicy, a non-string one or another spelling
    // such as "IF_FREE" must give false, not a refusal.
    const bool if_free = policy != payload.end() && policy->is_string() && policy->get<std::string>() == "if_free";
    FUZZ_CHECK(request->if_free == if_free, "the policy flag is set by something other than exactly \"if_free\"");
    return 0;
}
