#include "input/json_reader.h"

#include <charconv>
#include <cmath>

#include "lib/core/utf8.h"

namespace tavrin::input {
namespace {

constexpr int kMaxDepth = 128;

bool is_digit(char c) { return c >= '0' && c <= '9'; }


// Length of the well-formed UTF-8 sequence starting at s[0], 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view s) {
    auto d = decode_utf8_at(s, 0);
    return d ? d->len : 0;
}

}  // namespace

std::string_view category_name(ReadErrorCategory category) {
    switch (category) {
        case ReadErrorCategory::Syntax: return "syntax";
        case ReadErrorCategory::Data: return "data";
        case ReadErrorCategory::Eof: return "eof";
    }
    return "syntax";
}

std::string ReadError::text() const {
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string_view JsonValue::describe() const {
    switch (kind) {
        case Kind::Null: return "null";
        case Kind::Bool: return "boolean";
        case Kind::Unsigned:
        case Kind::Negative: return "integer";
        case Kind::Float: return "floating point number";
        case Kind::String: return "string";
        case Kind::Array: return "sequence";
        case Kind::Object: return "map";
    }
    return "value";
}

void JsonReader::skip_whitespace() {
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return;
        ++pos_;
    }
}

std::optional<char> JsonReader::peek() const {
    if (pos_ >= text_.size()) return std::nullopt;
    return text_[pos_];
}

ReadError JsonReader::error(ReadErrorCategory category, std::string message) const {
    const std::size_t end = std::min(pos_, text_.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < end; ++i) {
        if (text_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return ReadError{category, std::move(message), line, end - line_start};
}

ReadError JsonReader::unexpected_end() const {
    return error(ReadErrorCategory::Eof, "EOF while parsing a value");
}

std::optional<ReadError> JsonReader::finish() {
    skip_whitespace();
    if (at_end()) return std::nullopt;
    ++pos_;
    return error(ReadErrorCategory::Syntax, "trailing characters");
}

Parsed<JsonValue> JsonReader::read_value() { return read_value_at(0); }

Parsed<JsonValue> JsonReader::read_value_at(int depth) {
    skip_whitespace();
    const auto c = peek();
    if (!c) return unexpected_end();
    switch (*c) {
        case 'n': return read_literal("null", JsonValue{});
        case 't': return read_literal("true", JsonValue{.kind = JsonValue::Kind::Bool, .boolean = true});
        case 'f': return read_literal("false", JsonValue{.kind = JsonValue::Kind::Bool, .boolean = false});
        case '"': {
            auto s = read_string();
            if (!s.ok()) return s.error();
            return JsonValue{.kind = JsonValue::Kind::String, .text = std::move(s.value())};
        }
        case '[':
        case '{': {
            if (depth + 1 > kMaxDepth) {
                ++pos_;
                return error(ReadErrorCategory::Syntax, "recursion limit exceeded");
            }
            const bool is_object = *c == '{';
            const char close = is_object ? '}' : ']';
            ++pos_;
            JsonValue out{.kind = is_object ? JsonValue::Kind::Object : JsonValue::Kind::Array};
            skip_whitespace();
            if (peek() == close) {
                ++pos_;
                return out;
            }
            for (;;) {
                if (is_object) {
                    skip_whitespace();
                    const auto k = peek();
                    if (!k) return error(ReadErrorCategory::Eof, "EOF while parsing an object");
                    if (*k != '"') {
                        ++pos_;
                        return error(ReadErrorCategory::Syntax, "key must be a string");
                    }
                    auto key = read_string();
                    if (!key.ok()) return key.error();
                    skip_whitespace();
                    const auto colon = peek();
                    if (!colon) return error(ReadErrorCategory::Eof, "EOF while parsing an object");
                    if (*colon != ':') {
                        ++pos_;
                        return error(ReadErrorCategory::Syntax, "expected `:`");
                    }
                    ++pos_;
                    auto value = read_value_at(depth + 1);
                    if (!value.ok()) return value.error();
                    out.members.push_back(JsonMember{std::move(key.value()), std::move(value.value())});
                } else {
                    auto value = read_value_at(depth + 1);
                    if (!value.ok()) return value.error();
                    out.items.push_back(std::move(value.value()));
                }
                skip_whitespace();
                const auto next = peek();
                if (!next) {
                    return error(ReadErrorCategory::Eof,
                                 is_object ? "EOF while parsing an object" : "EOF while parsing a list");
                }
                ++pos_;
                if (*next == close) return out;
                if (*next != ',') {
                    return error(ReadErrorCategory::Syntax,
                                 is_object ? "expected `,` or `}`" : "expected `,` or `]`");
                }
                skip_whitespace();
                if (peek() == close) {
                    ++pos_;
                    return error(ReadErrorCategory::Syntax, "trailing comma");
                }
            }
        }
        default:
            if (*c == '-' || is_digit(*c)) return read_number();
            ++pos_;
            return error(ReadErrorCategory::Syntax, "expected value");
    }
}

Parsed<JsonValue> JsonReader::read_literal(std::string_view word, JsonValue value) {
    for (char expected : word) {
        const auto c = peek();
        if (!c) return unexpected_end();
        ++pos_;
        if (*c != expected) return error(ReadErrorCategory::Syntax, "expected ident");
    }
    return value;
}

Parsed<JsonValue> JsonReader::read_number() {
    const std::size_t start = pos_;
    const bool negative = peek() == '-';
    if (negative) ++pos_;
    const auto first = peek();
    if (!first) return unexpected_end();
    if (!is_digit(*first)) {
        ++pos_;
        return error(ReadErrorCategory::Syntax, "invalid number");
    }
    ++pos_;
    if (*first == '0' && peek() && is_digit(*peek())) {
        ++pos_;
        return error(ReadErrorCategory::Syntax, "invalid number");
    }
    while (peek() && is_digit(*peek())) ++pos_;
    bool is_float = false;
    if (peek() == '.') {
        is_float = true;
        ++pos_;
        const auto d = peek();
        if (!d) return unexpected_end();
        if (!is_digit(*d)) {
            ++pos_;
            return error(ReadErrorCategory::Syntax, "invalid number");
        }
        while (peek() && is_digit(*peek())) ++pos_;
    }
    if (peek() == 'e' || peek() == 'E') {
        is_float = true;
        ++pos_;
        if (peek() == '+' || peek() == '-') ++pos_;
        const auto d = peek();
        if (!d) return unexpected_end();
        if (!is_digit(*d)) {
            ++pos_;
            return error(ReadErrorCategory::Syntax, "invalid number");
        }
        while (peek() && is_digit(*peek())) ++pos_;
    }
    const char* begin = text_.data() + start;
    const char* end = text_.data() + pos_;
    JsonValue out;
    if (!is_float) {
        if (negative) {
            std::int64_t v = 0;
            auto [p, ec] = std::from_chars(begin, end, v);
            if (ec == std::errc() && p == end) {
                out.kind = v == 0 ? JsonValue::Kind::Unsigned : JsonValue::Kind::Negative;
                out.negative_value = v;
                return out;
            }
        } else {
            std::uint64_t v = 0;
            auto [p, ec] = std::from_chars(begin, end, v);
            if (ec == std::errc() && p == end) {
                out.kind = JsonValue::Kind::Unsigned;
                out.unsigned_value = v;
                return out;
            }
        }
        // Beyond 64 bits: read as a floating point number.
    }
    double d = 0;
    auto [p, ec] = std::from_chars(begin, end, d);
    if (p != end || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
        return error(ReadErrorCategory::Syntax, "invalid number");
    }
    // Tiny values round to zero; huge ones cannot be represented.
    if (ec == std::errc::result_out_of_range && std::fabs(d) > 1.0) {
        return error(ReadErrorCategory::Syntax, "number out of range");
    }
    if (ec == std::errc::result_out_of_range) d = negative ? -0.0 : 0.0;
    out.kind = JsonValue::Kind::Float;
    out.float_value = d;
    return out;
}

std::optional<ReadError> JsonReader::read_hex4(std::uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
        const auto c = peek();
        if (!c) return error(ReadErrorCategory::Eof, "EOF while parsing a string");
        ++pos_;
        int v;
        if (*c >= '0' && *c <= '9') v = *c - '0';
        else if (*c >= 'a' && *c <= 'f') v = *c - 'a' + 10;
        else if (*c >= 'A' && *c <= 'F') v = *c - 'A' + 10;
        else return error(ReadErrorCategory::Syntax, "invalid escape");
        out = (out << 4) | static_cast<std::uint32_t>(v);
    }
    return std::nullopt;
}

Parsed<std::string> JsonReader::read_string() {
    ++pos_;  // the opening quote
    std::string out;
    for (;;) {
        const auto c = peek();
        if (!c) return error(ReadErrorCategory::Eof, "EOF while parsing a string");
        const auto byte = static_cast<unsigned char>(*c);
        if (*c == '"') {
            ++pos_;
            return out;
        }
        if (byte < 0x20) {
            ++pos_;
            return error(ReadErrorCategory::Syntax, "control character (\\u0000-\\u001F) found while parsing a string");
        }
        if (*c != '\\') {
            const std::size_t len = utf8_sequence_length(text_.substr(pos_));
            if (len == 0) {
                ++pos_;
                return error(ReadErrorCategory::Syntax, "invalid unicode code point");
            }
            out.append(text_.substr(pos_, len));
            pos_ += len;
            continue;
        }
        ++pos_;
        const auto e = peek();
        if (!e) return error(ReadErrorCategory::Eof, "EOF while parsing a string");
        ++pos_;
        switch (*e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                std::uint32_t cp = 0;
                if (auto err = read_hex4(cp)) return *err;
                if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return error(ReadErrorCategory::Syntax, "lone leading surrogate in hex escape");
                }
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (peek() != '\\') return error(ReadErrorCategory::Syntax, "unexpected end of hex escape");
                    ++pos_;
                    if (peek() != 'u') return error(ReadErrorCategory::Syntax, "unexpected end of hex escape");
                    ++pos_;
                    std::uint32_t low = 0;
                    if (auto err = read_hex4(low)) return *err;
                    if (low < 0xDC00 || low > 0xDFFF) {
                        return error(ReadErrorCategory::Syntax, "lone leading surrogate in hex escape");
                    }
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                append_utf8(out, cp);
                break;
            }
            default:
                return error(ReadErrorCategory::Syntax, "invalid escape");
        }
    }
}

}  // namespace tavrin::input
