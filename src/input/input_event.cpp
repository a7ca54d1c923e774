/*
 * Parses one JSON input event, written as an object or as an array, into the InputEvent variant.
 * The tag is looked up in kKindNames, and its index picks a builder made for that variant
 * alternative. Both forms share one table of members per kind: the object form matches by name,
 * the array form by position. Readers for single values return a message on failure, which the
 * builders turn into a Data error; broken JSON gives Syntax or Eof errors. read_input_event also
 * demands that nothing follows the event.
 */
#include "input/input_event.h"

#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

namespace tavrin::input {
namespace {

// The order must match the alternatives of InputEvent: kind_of turns a position here into an index
// for the builder tables, and kind_name goes the other way. A name out of place would build the
// wrong type.
constexpr std::array<std::string_view, 10> kKindNames = {
    "mousemove", "mousedown", "mouseup", "wheel", "keydown", "keyup", "paste", "release_keys", "consent_revoke",
    "quality"};

using Members = std::vector<std::pair<std::string, JsonValue>>;
// A data error's message, none on success.
using Problem = std::optional<std::string>;

std::string invalid_type(const JsonValue& v, std::string_view expected) {
    return "invalid type: " + std::string(v.describe()) + ", expected " + std::string(expected);
}

// Saturating (a plain cast beyond the float range is undefined).
float to_float(double d) {
    // A value of 1e300 becomes infinity, not an error. Downstream, map_axis clamps it to 1, and a
    // wheel turn is capped with nothing carried over.
    constexpr double kMax = std::numeric_limits<float>::max();
    if (d > kMax) return std::numeric_limits<float>::infinity();
    if (d < -kMax) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

// Whole numbers are accepted as well, so a coordinate may be written as 1 instead of 1.0.
Problem read_f32(const JsonValue& v, float& out) {
    switch (v.kind) {
        case JsonValue::Kind::Unsigned: out = static_cast<float>(v.unsigned_value); return {};
        case JsonValue::Kind::Negative: out = static_cast<float>(v.negative_value); return {};
        case JsonValue::Kind::Float: out = to_float(v.float_value); return {};
        default: return invalid_type(v, "f32");
    }
}

// Refuses a number too large for U instead of wrapping it: 300 for a u8 would otherwise become 44.
// A Float value is a type error, even when it is whole.
template <class U>
Problem read_unsigned(const JsonValue& v, U& out, std::string_view type) {
    switch (v.kind) {
        case JsonValue::Kind::Unsigned:
            if (v.unsigned_value > std::numeric_limits<U>::max()) {
                return "invalid value: integer out of range, expected " + std::string(type);
            }
            out = static_cast<U>(v.unsigned_value);
            return {};
        case JsonValue::Kind::Negative:
            return "invalid value: negative integer, expected " + std::string(type);
        default:
            return invalid_type(v, type);
    }
}

Problem read_text(const JsonValue& v, std::string& out) {
    if (v.kind != JsonValue::Kind::String) return invalid_type(v, "a string");
    out = v.text;
    return {};
}

Problem read_optional_text(const JsonValue& v, std::optional<std::string>& out) {
    if (v.kind == JsonValue::Kind::Null) {
        out.reset();
        return {};
    }
    if (v.kind != JsonValue::Kind::String) return invalid_type(v, "a string or null");
    out = v.text;
    return {};
}

// Flags not named keep the value from Mods{}, unknown names are skipped and a repeated name is
// refused. The arrays names, fields and seen run in parallel, so their order must agree. Null is
// an error here, although the whole member may be left out.
Problem read_mods(const JsonValue& v, Mods& out) {
    if (v.kind != JsonValue::Kind::Object) return invalid_type(v, "struct Mods");
    constexpr std::array<std::string_view, 4> names = {"ctrl", "shift", "alt", "meta"};
    std::array<bool*, 4> fields = {&out.ctrl, &out.shift, &out.alt, &out.meta};
    std::array<bool, 4> seen{};
    out = Mods{};
    for (const auto& [name, value] : v.members) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (name != names[i]) continue;
            if (seen[i]) return "duplicate field `" + std::string(names[i]) + "`";
            seen[i] = true;
            if (value.kind != JsonValue::Kind::Bool) return invalid_type(value, "a boolean");
            *fields[i] = value.boolean;
        }
    }
    return {};
}

Problem read_mode(const JsonValue& v, PasteMode& out) {
    if (v.kind != JsonValue::Kind::String) return invalid_type(v, "enum PasteMode");
    if (v.text == "type") out = PasteMode::Type;
    else if (v.text == "clipboard") out = PasteMode::Clipboard;
    else return std::string("unknown variant, expected `type` or `clipboard`");
    return {};
}

// One row of a kind's table. read writes straight into the event, and optional matters only in the
// object form, where a member left out keeps its default; the array form needs every element.
template <class E>
struct Member {
    std::string_view name;
    bool optional;
    Problem (*read)(E&, const JsonValue&);
};

// The members of each kind in declared order.
template <class E> std::span<const Member<E>> members_of();

// Adds the two closing rows of each table, so seq and ts are the last two elements in the array
// form. A macro lets the lambdas name the event type of the table they are put in.
#define SEQ_TS(E)                                                                        \
    Member<E>{"seq", false, [](E& e, const JsonValue& v) { return read_unsigned(v, e.seq, "u32"); }}, \
        Member<E> { "ts", false, [](E& e, const JsonValue& v) { return read_unsigned(v, e.ts, "u64"); } }

// The branch is chosen at compile time because a row for button needs a type that has that field.
// The row sits before seq, which fixes its place in the array form.
template <class E>
std::span<const Member<E>> pointer_members() {
    if constexpr (std::is_same_v<E, MouseMove>) {
        // Static because the returned span only points at the list and must outlive this call.
        static const Member<E> list[] = {
            {"x", false, [](E& e, const JsonValue& v) { return read_f32(v, e.x); }},
            {"y", false, [](E& e, const JsonValue& v) { return read_f32(v, e.y); }},
            SEQ_TS(E)};
        return list;
    } else {
        static const Member<E> list[] = {
            {"x", false, [](E& e, const JsonValue& v) { return read_f32(v, e.x); }},
            {"y", false, [](E& e, const JsonValue& v) { return read_f32(v, e.y); }},
            {"button", false, [](E& e, const JsonValue& v) { return read_unsigned(v, e.button, "u8"); }},
            SEQ_TS(E)};
        return list;
    }
}

template <> std::span<const Member<MouseMove>> members_of() { return pointer_members<MouseMove>(); }
template <> std::span<const Member<MouseDown>> members_of() { return pointer_members<MouseDown>(); }
template <> std::span<const Member<MouseUp>> members_of() { return pointer_members<MouseUp>(); }

template <> std::span<const Member<Wheel>> members_of() {
    static const Member<Wheel> list[] = {
        {"dx", false, [](Wheel& e, const JsonValue& v) { return read_f32(v, e.dx); }},
        {"dy", false, [](Wheel& e, const JsonValue& v) { return read_f32(v, e.dy); }},
        SEQ_TS(Wheel)};
    return list;
}

// key and mods may be left out of an object. An array needs an element for both, and there key may
// be null while mods may not.
template <class E>
std::span<const Member<E>> key_members() {
    static const Member<E> list[] = {
        {"code", false, [](E& e, const JsonValue& v) { return read_text(v, e.code); }},
        {"key", true, [](E& e, const JsonValue& v) { return read_optional_text(v, e.key); }},
        {"mods", true, [](E& e, const JsonValue& v) { return read_mods(v, e.mods); }},
        SEQ_TS(E)};
    return list;
}

template <> std::span<const Member<KeyDown>> members_of() { return key_members<KeyDown>(); }
template <> std::span<const Member<KeyUp>> members_of() { return key_members<KeyUp>(); }

// Without mode the event keeps the default of Paste, but an unknown mode is an error.
template <> std::span<const Member<Paste>> members_of() {
    static const Member<Paste> list[] = {
        {"text", false, [](Paste& e, const JsonValue& v) { return read_text(v, e.text); }},
        {"mode", true, [](Paste& e, const JsonValue& v) { return read_mode(v, e.mode); }},
        SEQ_TS(Paste)};
    return list;
}

template <class E>
std::span<const Member<E>> seq_ts_members() {
    static const Member<E> list[] = {SEQ_TS(E)};
    return list;
}

template <> std::span<const Member<ReleaseKeys>> members_of() { return seq_ts_members<ReleaseKeys>(); }
template <> std::span<const Member<ConsentRevoke>> members_of() { return seq_ts_members<ConsentRevoke>(); }

template <> std::span<const Member<Quality>> members_of() {
    static const Member<Quality> list[] = {
        {"level", false, [](Quality& e, const JsonValue& v) { return read_text(v, e.level); }},
        SEQ_TS(Quality)};
    return list;
}

#undef SEQ_TS

// Object form: the kept members by name, duplicates refused, then the
// required ones checked in declared order.
template <class E>
Parsed<InputEvent> from_members(const JsonReader& reader, const Members& kept) {
    E event{};
    const auto specs = members_of<E>();
    std::vector<bool> seen(specs.size(), false);
    // A name that matches no row is ignored, even if it is repeated. Errors inside members are
    // found in the order they were written, before the search for missing ones.
    for (const auto& [name, value] : kept) {
        for (std::size_t i = 0; i < specs.size(); ++i) {
            if (specs[i].name != name) continue;
            if (seen[i]) {
                return reader.error(ReadErrorCategory::Data, "duplicate field `" + std::string(specs[i].name) + "`");
            }
            seen[i] = true;
            if (auto problem = specs[i].read(event, value)) return reader.error(ReadErrorCategory::Data, *problem);
            break;
        }
    }
    // A wheel object holding nothing but its tag is reported as missing dx, the first required
    // row.
    for (std::size_t i = 0; i < specs.size(); ++i) {
        if (!seen[i] && !specs[i].optional) {
            return reader.error(ReadErrorCategory::Data, "missing field `" + std::string(specs[i].name) + "`");
        }
    }
    return InputEvent{std::move(event)};
}

// Array form: every member in declared order, nothing more.
template <class E>
Parsed<InputEvent> from_elements(const JsonReader& reader, std::span<const JsonValue> items) {
    E event{};
    const auto specs = members_of<E>();
    // The counts in both messages add 1 for the tag, which read_array has already taken off. Wheel
    // has 4 rows, so an array of a tag and 2 numbers gives invalid length 3, expected 5 elements.
    const std::string expected = "tuple variant with " + std::to_string(specs.size() + 1) + " elements";
    if (items.size() != specs.size()) {
        return reader.error(ReadErrorCategory::Data,
                            "invalid length " + std::to_string(items.size() + 1) + ", expected " + expected);
    }
    for (std::size_t i = 0; i < specs.size(); ++i) {
        if (auto problem = specs[i].read(event, items[i])) return reader.error(ReadErrorCategory::Data, *problem);
    }
    return InputEvent{std::move(event)};
}

using Builder = Parsed<InputEvent> (*)(const JsonReader&, const Members&);
using ArrayBuilder = Parsed<InputEvent> (*)(const JsonReader&, std::span<const JsonValue>);

// Expands to one from_members per alternative of InputEvent, in variant order, so the tag's index
// selects the builder of the matching type. A new alternative also needs its own members_of.
template <std::size_t... I>
constexpr std::array<Builder, sizeof...(I)> builders(std::index_sequence<I...>) {
    return {&from_members<std::variant_alternative_t<I, InputEvent>>...};
}
template <std::size_t... I>
constexpr std::array<ArrayBuilder, sizeof...(I)> array_builders(std::index_sequence<I...>) {
    return {&from_elements<std::variant_alternative_t<I, InputEvent>>...};
}

constexpr auto kBuilders = builders(std::make_index_sequence<std::variant_size_v<InputEvent>>());
constexpr auto kArrayBuilders = array_builders(std::make_index_sequence<std::variant_size_v<InputEvent>>());

// Lists the accepted names but does not repeat the text that was received.
std::string unknown_variant() {
    std::string out = "unknown variant, expected one of ";
    for (std::size_t i = 0; i < kKindNames.size(); ++i) {
        if (i) out += ", ";
        out += '`';
        out += kKindNames[i];
        out += '`';
    }
    return out;
}

// The kind named by a tag value: its index, or the data error's message.
std::variant<std::size_t, std::string> kind_of(const JsonValue& tag) {
    if (tag.kind != JsonValue::Kind::String) return invalid_type(tag, "variant identifier");
    for (std::size_t i = 0; i < kKindNames.size(); ++i) {
        if (tag.text == kKindNames[i]) return i;
    }
    return unknown_variant();
}

// Goes through the members by hand because the tag may stand anywhere. Until the closing brace the
// others wait in kept as plain JSON values, since their types depend on the kind. A bad tag is
// reported as soon as it is read, before the rest of the object is looked at.
Parsed<InputEvent> read_object(JsonReader& reader) {
    reader.advance();  // '{'
    std::optional<std::size_t> kind;
    Members kept;
    reader.skip_whitespace();
    if (reader.peek() == '}') {
        reader.advance();
        return reader.error(ReadErrorCategory::Data, "missing field `t`");
    }
    for (;;) {
        reader.skip_whitespace();
        const auto k = reader.peek();
        if (!k) return reader.error(ReadErrorCategory::Eof, "EOF while parsing an object");
        if (*k != '"') {
            reader.advance();
            return reader.error(ReadErrorCategory::Syntax, "key must be a string");
        }
        auto name = reader.read_string();
        if (!name.ok()) return name.error();
        // A second tag is refused on its name alone, before its value is read.
        if (name.value() == "t" && kind) return reader.error(ReadErrorCategory::Data, "duplicate field `t`");
        reader.skip_whitespace();
        const auto colon = reader.peek();
        if (!colon) return reader.error(ReadErrorCategory::Eof, "EOF while parsing an object");
        reader.advance();
        if (*colon != ':') return reader.error(ReadErrorCategory::Syntax, "expected `:`");
        auto value = reader.read_value();
        if (!value.ok()) return value.error();
        if (name.value() == "t") {
            auto found = kind_of(value.value());
            if (auto* problem = std::get_if<std::string>(&found)) {
                return reader.error(ReadErrorCategory::Data, *problem);
            }
            kind = std::get<std::size_t>(found);
        } else {
            kept.emplace_back(std::move(name.value()), std::move(value.value()));
        }
        reader.skip_whitespace();
        const auto next = reader.peek();
        if (!next) return reader.error(ReadErrorCategory::Eof, "EOF while parsing an object");
        reader.advance();
        if (*next == '}') break;
        if (*next != ',') return reader.error(ReadErrorCategory::Syntax, "expected `,` or `}`");
        // Catches a comma right before the closing brace. Otherwise the next round would find the
        // brace where a name belongs and complain about the key.
        reader.skip_whitespace();
        if (reader.peek() == '}') {
            reader.advance();
            return reader.error(ReadErrorCategory::Syntax, "trailing comma");
        }
    }
    if (!kind) return reader.error(ReadErrorCategory::Data, "missing field `t`");
    return kBuilders[*kind](reader, kept);
}

Parsed<InputEvent> read_array(JsonReader& reader) {
    // The whole array is parsed before the tag is looked at, so broken JSON near the end is
    // reported ahead of an unknown kind. The object form does it the other way round.
    auto whole = reader.read_value();
    if (!whole.ok()) return whole.error();
    const auto& items = whole.value().items;
    if (items.empty()) {
        return reader.error(ReadErrorCategory::Data, "invalid length 0, expected internally tagged enum InputEvent");
    }
    auto found = kind_of(items.front());
    if (auto* problem = std::get_if<std::string>(&found)) return reader.error(ReadErrorCategory::Data, *problem);
    // The span looks into whole, which lives until the builder returns; the text readers copy
    // their strings, so the event keeps no reference to it.
    return kArrayBuilders[std::get<std::size_t>(found)](reader, std::span(items).subspan(1));
}

}  // namespace

// The view points at a string literal, so it stays valid after the event is gone.
std::string_view kind_name(const InputEvent& event) { return kKindNames[event.index()]; }

// Compiles only while every alternative has a seq member, which the shared table rows need too.
std::uint32_t event_seq(const InputEvent& event) {
    return std::visit([](const auto& e) { return e.seq; }, event);
}

Parsed<InputEvent> deserialize_input_event(JsonReader& reader) {
    reader.skip_whitespace();
    const auto c = reader.peek();
    if (!c) return reader.error(ReadErrorCategory::Eof, "EOF while parsing a value");
    if (*c == '{') return read_object(reader);
    if (*c == '[') return read_array(reader);
    // Other values are still read in full, so malformed text gets its own parse error and only a
    // well-formed value of the wrong type gets this one. Text after the event is left to the
    // caller.
    auto value = reader.read_value();
    if (!value.ok()) return value.error();
    return reader.error(ReadErrorCategory::Data, invalid_type(value.value(), "internally tagged enum InputEvent"));
}

// For a payload that holds exactly one event: anything finish objects to after it turns a good
// event into an error.
Parsed<InputEvent> read_input_event(std::string_view payload) {
    JsonReader reader(payload);
    auto event = deserialize_input_event(reader);
    if (!event.ok()) return event;
    if (auto trailing = reader.finish()) return *trailing;
    return event;
}

}  // namespace tavrin::input
