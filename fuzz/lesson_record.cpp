// The lesson list of the platform (strict JSON, an array of records): every
// record read must write back to JSON that reads as the same record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "lessons/record.h"
#include "lib/core/uuid.h"
#include "lib/json/strict.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto list = tavrin::lessons::read_session_list(body);
    if (!list) return 0;
    for (const auto& record : *list) {
        auto id = tavrin::Uuid::parse(record.sessionId);
        FUZZ_CHECK(id && id->to_string() == record.sessionId, "a session id kept in another form than the UUID's");

        std::string text;
        FUZZ_CHECK(tavrin::lessons::write_session_json(record, text).ok(), "a read record does not write");
        auto doc = tavrin::json::parse_strict(text);
        FUZZ_CHECK(doc.ok(), "a written record is not strict JSON");
        auto again = tavrin::lessons::read_session(*doc);
        FUZZ_CHECK(again.ok(), "a written record does not read");
        FUZZ_CHECK(*again == record, "a record changed on its way through JSON");
    }
    return 0;
}
