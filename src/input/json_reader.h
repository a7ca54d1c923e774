// A pull reader over one JSON text that knows its line and column, keeps
// duplicate members and the exact kind of every number. The controller's
// input events are read with it; its errors name a category and a position,
// never a piece of the input. It is this subsystem's own because the event
// format needs what the shared readers cannot give: a repeated tag is an
// error while other members may repeat, and errors carry line and column.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tavrin::input {

enum class ReadErrorCategory { Syntax, Data, Eof };

std::string_view category_name(ReadErrorCategory category);  // "syntax", "data", "eof"

struct ReadError {
    ReadErrorCategory category;
    std::string message;
    std::size_t line = 0;    // 1-based
    std::size_t column = 0;  // bytes read on that line

    // "message at line L column C"
    std::string text() const;
};

// A value or a read error.
template <class T>
class Parsed {
public:
    Parsed(T value) : v_(std::in_place_index<0>, std::move(value)) {}       // NOLINT: implicit on purpose
    Parsed(ReadError error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
    bool ok() const { return v_.index() == 0; }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    const ReadError& error() const { return std::get<1>(v_); }

private:
    std::variant<T, ReadError> v_;
};

struct JsonMember;

// One JSON value as read, object members in input order with duplicates.
struct JsonValue {
    enum class Kind { Null, Bool, Unsigned, Negative, Float, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::uint64_t unsigned_value = 0;  // Unsigned
    std::int64_t negative_value = 0;   // Negative (below 0)
    double float_value = 0;            // Float, and integers beyond 64 bits
    std::string text;                  // String
    std::vector<JsonValue> items;      // Array
    std::vector<JsonMember> members;   // Object

    // "null", "boolean", "integer", "floating point number", "string", "sequence", "map"
    std::string_view describe() const;
};

// A named struct rather than a pair: a pair of an incomplete type cannot be
// a member of the type itself with every standard library.
struct JsonMember {
    std::string name;
    JsonValue value;
};

class JsonReader {
public:
    explicit JsonReader(std::string_view text) : text_(text) {}

    // Skips blanks, tabs, carriage returns and line feeds.
    void skip_whitespace();
    // The next byte, none at the end.
    std::optional<char> peek() const;
    void advance() { ++pos_; }
    bool at_end() const { return pos_ >= text_.size(); }

    // One whole value (nested at most 128 deep).
    Parsed<JsonValue> read_value();
    // A string value; the reader stands on its opening quote.
    Parsed<std::string> read_string();

    // An error at the current position.
    ReadError error(ReadErrorCategory category, std::string message) const;
    // After the value: only white space may follow.
    std::optional<ReadError> finish();

private:
    Parsed<JsonValue> read_value_at(int depth);
    Parsed<JsonValue> read_number();
    Parsed<JsonValue> read_literal(std::string_view word, JsonValue value);
    std::optional<ReadError> read_hex4(std::uint32_t& out);
    ReadError unexpected_end() const;

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace tavrin::input
