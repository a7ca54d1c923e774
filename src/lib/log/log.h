// The process-wide logging pipeline: one call site = one line with a level,
// a target (module path), a message and named fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace tavrin::log {

enum class Level { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// Targets of the program's own code.
inline constexpr std::string_view kLib = "tavrin_desktop_lib";

// Ids and names chosen outside the program (lesson, command, request and
// control-session ids from the platform, sids and identities from the room)
// are a few dozen bytes, but nothing bounds what a server sends: a line
// carries at most this many bytes of one.
inline constexpr std::size_t kIdLimit = 128;

// `id` as a line carries it: cut to kIdLimit bytes at a character boundary,
// with "…" when cut, as long texts are cut elsewhere.
std::string cut_id(std::string_view id);

// A value written in plain (display) form instead of debug form.
struct Display {
    std::string text;
};

// Field values are written in debug form: text quoted with backslash
// escapes, numbers and truth values plain, lists in square brackets.
using Value = std::variant<std::string, std::int64_t, std::uint64_t, double, bool,
                           std::vector<std::string>, Display>;

struct Field {
    std::string name;
    Value value;

    Field(std::string n, const char* v) : name(std::move(n)), value(std::string(v)) {}
    Field(std::string n, std::string v) : name(std::move(n)), value(std::move(v)) {}
    Field(std::string n, std::string_view v) : name(std::move(n)), value(std::string(v)) {}
    Field(std::string n, bool v) : name(std::move(n)), value(v) {}
    Field(std::string n, double v) : name(std::move(n)), value(v) {}
    Field(std::string n, std::vector<std::string> v) : name(std::move(n)), value(std::move(v)) {}
    Field(std::string n, Display v) : name(std::move(n)), value(std::move(v)) {}
    template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
    Field(std::string n, I v) : name(std::move(n)) {
        if constexpr (std::is_signed_v<I>) value = static_cast<std::int64_t>(v);
        else value = static_cast<std::uint64_t>(v);
    }
};

using Fields = std::initializer_list<Field>;

// True when a line of this level and target passes the filter. A rejected
// line is never formatted.
bool enabled(Level level, std::string_view target);

// Formats and writes one line to every output (when the filter lets it pass).
void write(Level level, std::string_view target, std::string_view message, Fields fields = {});

inline void trace(std::string_view target, std::string_view msg, Fields f = {}) { write(Level::Trace, target, msg, f); }
inline void debug(std::string_view target, std::string_view msg, Fields f = {}) { write(Level::Debug, target, msg, f); }
inline void info(std::string_view target, std::string_view msg, Fields f = {}) { write(Level::Info, target, msg, f); }
inline void warn(std::string_view target, std::string_view msg, Fields f = {}) { write(Level::Warn, target, msg, f); }
inline void error(std::string_view target, std::string_view msg, Fields f = {}) { write(Level::Error, target, msg, f); }

}  // namespace tavrin::log
