#include "lib/json/writer.h"

namespace tavrin::json {

// Invalid UTF-8 in a string becomes U+FFFD instead of an exception.
std::string write_ordered(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string write_sorted(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tavrin::json
