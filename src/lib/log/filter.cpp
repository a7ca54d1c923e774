/*
 * Turns a comma-separated directive text into a sorted list and decides from it whether a line
 * passes. Parsing keeps one directive per target, orders them by falling target length and notes
 * the lowest threshold. The check relies on both: it rejects early by the lowest threshold, then
 * lets the first directive that covers the target decide. An environment value that cannot be used
 * gives way to the default.
 */
#include "lib/log/filter.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace tavrin::log {
namespace {

// One above the number of the error level, and also the index of "off" in parse_threshold, so the
// two must change together.
constexpr int kOff = 5;

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Only `a` is lowered, so `b` must already be in lower case, as the entries of kNames are.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    }
    return true;
}

std::optional<int> parse_threshold(std::string_view name) {
    static constexpr std::array<std::string_view, 6> kNames = {"trace", "debug", "info",
                                                               "warn",  "error", "off"};
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (iequals(name, kNames[i])) return static_cast<int>(i);
    }
    return std::nullopt;
}

bool valid_target(std::string_view t) {
    if (t.empty()) return false;
    return std::all_of(t.begin(), t.end(), [](char c) {
        unsigned char u = static_cast<unsigned char>(c);
        return std::isalnum(u) || c == '_' || c == ':' || c == '-' || c == '.';
    });
}

// "a::b" covers "a::b" and "a::b::c", not "a::bc".
bool covers(std::string_view prefix, std::string_view target) {
    if (target.size() < prefix.size() || target.compare(0, prefix.size(), prefix) != 0) return false;
    return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

}  // namespace

std::optional<Filter> Filter::parse(std::string_view spec) {
    Filter f;
    while (true) {
        std::size_t comma = spec.find(',');
        std::string_view item = trim(spec.substr(0, comma));
        if (!item.empty()) {
            std::size_t eq = item.find('=');
            Directive d;
            std::optional<int> threshold;
            if (eq == std::string_view::npos) {
                threshold = parse_threshold(item);
            } else {
                std::string_view target = trim(item.substr(0, eq));
                // Also refuses "=info", whose target is empty; an empty target is kept for the
                // global directive.
                if (!valid_target(target)) return std::nullopt;
                d.target = std::string(target);
                threshold = parse_threshold(trim(item.substr(eq + 1)));
            }
            if (!threshold) return std::nullopt;
            d.threshold = *threshold;
            // A later directive for the same target replaces the earlier one.
            std::erase_if(f.directives_, [&](const Directive& o) { return o.target == d.target; });
            f.directives_.push_back(std::move(d));
        }
        if (comma == std::string_view::npos) break;
        spec.remove_prefix(comma + 1);
    }
    // The first hit in enabled() is thereby the most specific one, and a global directive, with
    // length 0, comes last.
    std::stable_sort(f.directives_.begin(), f.directives_.end(),
                     [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
    for (const auto& d : f.directives_) f.lowest_ = std::min(f.lowest_, d.threshold);
    return f;
}

// The result is dereferenced unchecked, so kDefaultFilter must stay a text that parse accepts.
Filter Filter::default_filter() { return *parse(kDefaultFilter); }

bool Filter::enabled(Level level, std::string_view target) const {
    const int l = static_cast<int>(level);
    if (l < lowest_) return false;
    for (const auto& d : directives_) {
        // The first covering directive is final even when it refuses: with "debug,a=error" an info
        // line for "a::b" is dropped, though the global directive would let it through.
        if (d.target.empty() || covers(d.target, target)) return d.threshold != kOff && l >= d.threshold;
    }
    return false;
}

Filter choose_filter(const std::optional<std::string>& env_value) {
    if (!env_value || !is_valid_utf8(*env_value)) return Filter::default_filter();
    if (env_value->empty()) return Filter();
    if (auto parsed = Filter::parse(*env_value)) return std::move(*parsed);
    return Filter::default_filter();
}


}  // namespace tavrin::log
