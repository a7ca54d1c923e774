// A lesson that is active for this device, as the platform lists it and the
// push channel announces it, with its JSON form in both directions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/core/result.h"
#include "shell/json.h"

namespace tavrin::lessons {

struct ActiveDesktopSessionDto {
    std::string sessionId;
    std::string lessonName;
    std::string roomName;
    std::string livekitUrl;
    std::string livekitToken;  // media-room secret: never logged
    std::int64_t livekitExp = 0;
    std::string participantIdentity;

    friend bool operator==(const ActiveDesktopSessionDto&, const ActiveDesktopSessionDto&) = default;
};

// One record of the platform's list: every member required, "sessionId" a
// UUID (kept in its lower-case form), "livekitExp" a JSON integer in the
// signed 64-bit range; other members ignored.
Result<ActiveDesktopSessionDto> read_session(const nlohmann::json& value);
// The body of "/lessons/active-for-desktop": strict JSON, an array of records.
Result<std::vector<ActiveDesktopSessionDto>> read_session_list(std::string_view body);

// The record as an ordered JSON object (the seven members in record order).
shell::json session_json(const ActiveDesktopSessionDto& record);
// Appends the compact JSON text of the record.
Status write_session_json(const ActiveDesktopSessionDto& record, std::string& out);

}  // namespace tavrin::lessons
