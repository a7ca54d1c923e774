/*
 * Turns form fields into one encoded string and back, going byte by byte, so multi-byte UTF-8 text
 * becomes one escape per byte. Decoding leaves the unescaping to percent_decode with its
 * plus-to-space mode on.
 */
#include "lib/http/form.h"

#include "lib/core/hex.h"
#include "lib/http/percent.h"

namespace tavrin::http {

std::string form_encode_component(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        // "~" is not in this set, so it becomes %7E here, while percent_encode leaves it alone.
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '*') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kUpperHexDigits[c >> 4];
            out += kUpperHexDigits[c & 15];
        }
    }
    return out;
}

std::string form_encode(const FormFields& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        // Each pair adds at least "=", so the text is empty only before the first pair, even when
        // names and values are empty.
        if (!out.empty()) out += '&';
        out += form_encode_component(name);
        out += '=';
        out += form_encode_component(value);
    }
    return out;
}

FormFields form_decode(std::string_view query) {
    FormFields out;
    while (!query.empty()) {
        // Split before unescaping, so an escaped separator stays data: "a=1%262&b" gives a = "1&2"
        // and b = "".
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        auto eq = pair.find('=');
        std::string_view name = pair.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        out.emplace_back(percent_decode(name, true), percent_decode(value, true));
    }
    return out;
}

}  // namespace tavrin::http
