#include "lib/json/strict.h"

#include <set>
#include <string>
#include <vector>

namespace tavrin::json {
namespace {

using nlohmann::json;

struct Position {
    std::size_t line = 1;
    std::size_t column = 1;
};

// 1-based line and byte column of the byte at `offset`.
Position position_of(std::string_view text, std::size_t offset) {
    Position p;
    offset = std::min(offset, text.size());
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++p.line;
            p.column = 1;
        } else {
            ++p.column;
        }
    }
    return p;
}

std::string at(std::string_view text, std::size_t offset) {
    auto p = position_of(text, offset);
    return " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
}

// Offsets of the tokens that the parser reported as events but without a
// position: object keys and container openings. The text is valid JSON up to
// the point of interest, so a light scan suffices.
struct Scan {
    std::vector<std::size_t> keys;
    std::vector<std::size_t> openings;
};

Scan scan_tokens(std::string_view text) {
    Scan out;
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '"') {
            std::size_t start = i++;
            while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
            ++i;
            std::size_t j = i;
            while (j < text.size() && (text[j] == ' ' || text[j] == '\t' || text[j] == '\n' || text[j] == '\r')) ++j;
            if (j < text.size() && text[j] == ':') out.keys.push_back(start);
            continue;
        }
        if (c == '{' || c == '[') out.openings.push_back(i);
        ++i;
    }
    return out;
}

// Builds the document while checking member names and depth.
class StrictSax : public nlohmann::detail::json_sax_dom_parser<json> {
public:
    using Base = nlohmann::detail::json_sax_dom_parser<json>;
    enum class Failure { None, Syntax, EndOfInput, Duplicate, TooDeep };

    explicit StrictSax(json& result) : Base(result, false) {}

    bool start_object(std::size_t n) {
        if (!enter()) return false;
        names_.emplace_back();
        return Base::start_object(n);
    }
    bool end_object() {
        names_.pop_back();
        --depth_;
        return Base::end_object();
    }
    bool start_array(std::size_t n) {
        if (!enter()) return false;
        names_.emplace_back();  // keeps names_ aligned with the nesting
        return Base::start_array(n);
    }
    bool end_array() {
        names_.pop_back();
        --depth_;
        return Base::end_array();
    }
    bool key(std::string& name) {
        ++keys_seen_;
        if (!names_.back().insert(name).second) {
            failure = Failure::Duplicate;
            key_index = keys_seen_ - 1;
            return false;
        }
        return Base::key(name);
    }
    template <class Exception>
    bool parse_error(std::size_t byte, const std::string& /*last_token*/, const Exception& /*ex*/) {
        failure = Failure::Syntax;
        error_byte = byte;
        return false;
    }

    Failure failure = Failure::None;
    std::size_t key_index = 0;
    std::size_t opening_index = 0;
    std::size_t error_byte = 0;

private:
    bool enter() {
        ++openings_seen_;
        if (++depth_ > kMaxDepth) {
            failure = Failure::TooDeep;
            opening_index = openings_seen_ - 1;
            return false;
        }
        return true;
    }

    std::vector<std::set<std::string>> names_;
    std::size_t depth_ = 0;
    std::size_t keys_seen_ = 0;
    std::size_t openings_seen_ = 0;
};

}  // namespace

Result<json> parse_strict(std::string_view text) {
    json result;
    StrictSax sax(result);
    bool ok = false;
    try {
        ok = json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
    } catch (const std::exception&) {
        // The SAX parser reports through parse_error; anything thrown is unexpected.
        return Error("invalid JSON: unreadable input");
    }
    if (ok && sax.failure == StrictSax::Failure::None) return result;
    switch (sax.failure) {
        case StrictSax::Failure::Duplicate: {
            auto scan = scan_tokens(text);
            std::size_t offset = sax.key_index < scan.keys.size() ? scan.keys[sax.key_index] : 0;
            // The name itself may be a secret, or cut inside a character: not quoted.
            return Error("invalid JSON: duplicate member" + at(text, offset));
        }
        case StrictSax::Failure::TooDeep: {
            auto scan = scan_tokens(text);
            std::size_t offset =
                sax.opening_index < scan.openings.size() ? scan.openings[sax.opening_index] : 0;
            return Error("invalid JSON: nesting deeper than " + std::to_string(kMaxDepth) + at(text, offset));
        }
        case StrictSax::Failure::Syntax:
        case StrictSax::Failure::None:
        default: {
            // The parser counts the byte it stopped at, end of input included.
            std::size_t offset = sax.error_byte == 0 ? 0 : sax.error_byte - 1;
            if (offset >= text.size()) return Error("invalid JSON: unexpected end of input" + at(text, text.size()));
            return Error("invalid JSON: syntax error" + at(text, offset));
        }
    }
}

}  // namespace tavrin::json
