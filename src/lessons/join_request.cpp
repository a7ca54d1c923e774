#include "lessons/join_request.h"

#include "lib/json/reader.h"

namespace tavrin::lessons {

Result<JoinRequest> read_join_request(const shell::json& payload) {
    const nlohmann::json value = payload;  // the reader keeps a pointer: no temporary
    const json::ObjectReader r(value, "join request");
    auto session = r.string("sessionId");
    if (!session) return session.error();
    auto url = r.string("livekitUrl");
    if (!url) return url.error();
    auto token = r.string("livekitToken");
    if (!token) return token.error();
    // Null counts as absent; only exactly "if_free" sets the flag.
    auto policy = r.optional<std::string>("joinPolicy");
    if (!policy) return policy.error();
    return JoinRequest{std::move(*session), std::move(*url), std::move(*token), *policy == "if_free"};
}

}  // namespace tavrin::lessons
