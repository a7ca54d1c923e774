// HTTP requests and responses as plain values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// How a request treats redirect answers.
enum class Redirects {
    // Followed within the request's origin as sent. To another origin only as
    // a GET or HEAD and without the request's headers; never from https to
    // http. A redirect that is not followed is an error naming its status.
    follow,
    // None is followed: any 3xx answer is an error naming its status. For
    // requests whose body holds a secret (tokens, codes).
    refuse,
};

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;  // sent in this order
    std::string body;
    Redirects redirects = Redirects::follow;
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
