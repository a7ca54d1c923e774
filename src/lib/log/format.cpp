/*
 * Turns one log event into a single text line: a UTC timestamp, the level, the message, then the
 * fields as name=value pairs, closed by a newline. format_line sets the order and hands each field
 * value to append_value, which picks the rendering by the type the value holds. Strings go through
 * append_debug_string, which quotes and escapes them, and doubles through format_double. The
 * helpers append to the caller's string or return a new one, and no state is kept between calls.
 */
#include "lib/log/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "lib/core/text.h"

namespace tavrin::log {
namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kItalic = "\x1b[3m";

// INFO and WARN carry a leading space so that each name is five characters wide and messages line
// up.
std::string_view level_text(Level level) {
    switch (level) {
        case Level::Trace: return "TRACE";
        case Level::Debug: return "DEBUG";
        case Level::Info: return " INFO";
        case Level::Warn: return " WARN";
        case Level::Error: return "ERROR";
    }
    return "ERROR";
}

std::string_view level_colour(Level level) {
    switch (level) {
        case Level::Trace: return "\x1b[35m";  // purple
        case Level::Debug: return "\x1b[34m";  // blue
        case Level::Info: return "\x1b[32m";   // green
        case Level::Warn: return "\x1b[33m";   // yellow
        case Level::Error: return "\x1b[31m";  // red
    }
    return "";
}

// The longest result is 12 characters, for eight hex digits, so the buffer holds it with its
// terminator.
void append_hex_escape(std::string& out, unsigned value) {
    char buf[16];
    int n = std::snprintf(buf, sizeof buf, "\\u{%x}", value);
    out.append(buf, static_cast<std::size_t>(n));
}

// Length of the well-formed UTF-8 sequence at `p` (0 when malformed) and its
// code point.
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end, char32_t& cp) {
    unsigned char c = *p;
    std::size_t len;
    // Smallest code point that needs this length. It catches overlong forms: C0 AF decodes to
    // 0x2F, below 0x80, and is refused.
    char32_t min;
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; min = 0x80; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; min = 0x800; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; min = 0x10000; }
    else return 0;
    // Must come before the loop, which would otherwise read past the end of a sequence cut short.
    if (static_cast<std::size_t>(end - p) < len) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

std::string format_timestamp(Clock::time_point when) {
    using namespace std::chrono;
    const auto us = duration_cast<microseconds>(when.time_since_epoch()).count();
    std::int64_t secs = us / 1'000'000;
    std::int64_t frac = us % 1'000'000;
    // Division truncates toward zero, so a time before the epoch leaves a negative remainder.
    // Borrowing a second fixes that: -1 us gives secs 0 and frac -1, then secs -1 and frac 999999,
    // printed as 23:59:59.999999 of the day before.
    if (frac < 0) {
        frac += 1'000'000;
        --secs;
    }
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    // Fills the local tm, whereas gmtime would share a static one between threads.
    gmtime_r(&t, &tm);
    char buf[40];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900,
                          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                          static_cast<long long>(frac));
    return std::string(buf, static_cast<std::size_t>(n));
}

std::string cut_id(std::string_view id) { return truncate_with_ellipsis(id, kIdLimit); }

void append_debug_string(std::string& out, std::string_view text) {
    out += '"';
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\0': out += "\\0"; break;
                default:
                    if (c < 0x20 || c == 0x7F) append_hex_escape(out, c);
                    else out += static_cast<char>(c);
            }
            ++p;
            continue;
        }
        char32_t cp = 0;
        std::size_t len = utf8_sequence(p, end, cp);
        if (len == 0) {
            // Not UTF-8: show the raw byte rather than pass it through.
            char buf[8];
            int n = std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out.append(buf, static_cast<std::size_t>(n));
            // Advances by one byte only, so a valid character right after the bad byte is still
            // decoded.
            ++p;
            continue;
        }
        // ASCII was handled above, so the first test means U+0080 to U+009F, the C1 controls.
        // U+2028 and U+2029 are line and paragraph separators, which some viewers show as line
        // breaks.
        if (cp < 0xA0 || cp == 0x2028 || cp == 0x2029) append_hex_escape(out, static_cast<unsigned>(cp));
        else out.append(reinterpret_cast<const char*>(p), len);
        p += len;
    }
    out += '"';
}

std::string format_double(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buf[64];
    const double mag = std::fabs(value);
    // Zero is tested separately because its magnitude is below the lower bound. The bounds also
    // keep the fixed form short enough for the buffer.
    if (value == 0 || (mag >= 1e-4 && mag < 1e16)) {
        auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
        std::string s(buf, r.ptr);
        // Keeps a whole double distinguishable from an integer: 2 is written as 2.0.
        if (s.find('.') == std::string::npos) s += ".0";
        return s;
    }
    // Shortest scientific form, exponent without sign padding: 1e20, 1.5e-5.
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    std::size_t e = s.find('e');
    std::string mantissa = s.substr(0, e);
    std::string exp = s.substr(e + 1);
    // The sign is remembered before it is stripped, so that leading zeros can go next: 1.5e-05 has
    // exponent "-05", which becomes "05", then "5", and is joined as 1.5e-5.
    bool negative = !exp.empty() && exp[0] == '-';
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) exp.erase(0, 1);
    while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
    return mantissa + "e" + (negative ? "-" : "") + exp;
}

// std::visit calls the overload for the type held; an alternative that no overload accepts does
// not compile. Display text is appended without quotes or escapes, unlike a string.
void append_value(std::string& out, const Value& value) {
    struct Visitor {
        std::string& out;
        void operator()(const std::string& s) { append_debug_string(out, s); }
        void operator()(std::int64_t v) { out += std::to_string(v); }
        void operator()(std::uint64_t v) { out += std::to_string(v); }
        void operator()(double v) { out += format_double(v); }
        void operator()(bool v) { out += v ? "true" : "false"; }
        void operator()(const std::vector<std::string>& list) {
            out += '[';
            for (std::size_t i = 0; i < list.size(); ++i) {
                if (i) out += ", ";
                append_debug_string(out, list[i]);
            }
            out += ']';
        }
        void operator()(const Display& d) { out += d.text; }
    };
    std::visit(Visitor{out}, value);
}

std::string format_line(Clock::time_point when, Level level, std::string_view message, Fields fields,
                        bool colour) {
    std::string out;
    // A size estimate to save reallocations; a longer line still grows as needed.
    out.reserve(64 + message.size() + fields.size() * 24);
    if (colour) out += kDim;
    out += format_timestamp(when);
    if (colour) out += kReset;
    out += ' ';
    if (colour) out += level_colour(level);
    out += level_text(level);
    if (colour) out += kReset;
    out += ' ';
    out += message;
    for (const Field& f : fields) {
        out += ' ';
        if (colour) {
            out += kItalic;
            out += f.name;
            // Reset clears every attribute, so the italics end here before the dim equals sign
            // starts.
            out += kReset;
            out += kDim;
            out += '=';
            out += kReset;
        } else {
            out += f.name;
            out += '=';
        }
        append_value(out, f.value);
    }
    out += '\n';
    return out;
}

}  // namespace tavrin::log
