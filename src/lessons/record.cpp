/*
 * Converts lesson records between JSON and the struct. The list reader parses the body strictly
 * and passes each element to the record reader, and the first error ends the whole read. Writing
 * goes through one ordered JSON object, which can be emitted as an event or appended as text.
 */
#include "lessons/record.h"

#include "lib/core/uuid.h"
#include "lib/json/reader.h"
#include "lib/json/strict.h"
#include "lib/json/writer.h"

namespace tavrin::lessons {

Result<ActiveDesktopSessionDto> read_session(const nlohmann::json& value) {
    json::ObjectReader r(value, "session", json::Integers::Exact);
    ActiveDesktopSessionDto out;
    auto id = r.string("sessionId");
    if (!id) return id.error();
    auto uuid = Uuid::parse(*id);
    if (!uuid) return Error("sessionId: not a UUID");
    // The parsed form is kept rather than the input text, so two spellings of one UUID give the
    // same cache key.
    out.sessionId = uuid->to_string();
    // Each pair ties a JSON member to the field it fills; the first missing or non-string one ends
    // the read.
    for (auto [name, field] : {std::pair{"lessonName", &out.lessonName}, {"roomName", &out.roomName},
                               {"livekitUrl", &out.livekitUrl}, {"livekitToken", &out.livekitToken},
                               {"participantIdentity", &out.participantIdentity}}) {
        auto v = r.string(name);
        if (!v) return v.error();
        *field = std::move(*v);
    }
    auto exp = r.i64("livekitExp");
    if (!exp) return exp.error();
    out.livekitExp = *exp;
    return out;
}

Result<std::vector<ActiveDesktopSessionDto>> read_session_list(std::string_view body) {
    auto doc = json::parse_strict(body);
    if (!doc) return doc.error();
    if (!doc->is_array()) return Error("expected an array of sessions");
    std::vector<ActiveDesktopSessionDto> out;
    for (const auto& element : *doc) {
        auto r = read_session(element);
        if (!r) return r.error();
        out.push_back(std::move(*r));
    }
    return out;
}

shell::json session_json(const ActiveDesktopSessionDto& r) {
    return {{"sessionId", r.sessionId},   {"lessonName", r.lessonName},     {"roomName", r.roomName},
            {"livekitUrl", r.livekitUrl}, {"livekitToken", r.livekitToken}, {"livekitExp", r.livekitExp},
            {"participantIdentity", r.participantIdentity}};
}

Status write_session_json(const ActiveDesktopSessionDto& record, std::string& out) {
    // Appends, so text already in out stays.
    out += json::write_ordered(session_json(record));
    return {};
}

}  // namespace tavrin::lessons
