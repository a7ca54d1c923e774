// HTTP requests and responses as plain values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;  // sent in this order
    std::string body;
};

struct Response {
    int status = 0;
    std::string reason;
    Headers headers;  // as received, in order
    std::string body;

    // "404 Not Found"; the code alone when there is no reason phrase.
    std::string status_line() const;

    // First header of that name (case-insensitive).
    std::optional<std::string> header(std::string_view name) const;

    bool is_success() const { return status >= 200 && status < 300; }
};

// The standard reason phrase of a status code; empty when it has none.
std::string_view standard_reason(int status);
// "409 Conflict"; "<unknown status code>" in place of the phrase for a number without one.
std::string status_display(int status);

}  // namespace tavrin::http
