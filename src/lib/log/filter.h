// Which lines pass: a list of directives "level" or "target=level".
#pragma once

#include "lib/core/utf8.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/log/log.h"

namespace tavrin::log {

inline constexpr std::string_view kDefaultFilter = "info,tavrin_desktop_lib=debug";

class Filter {
public:
    // A filter without directives: nothing passes.
    Filter() = default;

    // "info,tavrin_desktop_lib=debug". Empty items are skipped; none when any
    // directive is invalid.
    static std::optional<Filter> parse(std::string_view spec);
    static Filter default_filter();

    // The most specific (longest) matching target decides; a global level
    // matches every target. No match at all: the line does not pass.
    bool enabled(Level level, std::string_view target) const;

private:
    // Threshold 0..4 = TRACE..ERROR, 5 = off.
    struct Directive {
        std::string target;  // empty: applies to every target
        int threshold;
    };
    std::vector<Directive> directives_;  // longest target first
    int lowest_ = 5;                     // quick rejection below every threshold
};

// The filter from the value of TAVRIN_LOG: unset or not UTF-8 -> default,
// empty -> nothing passes, invalid -> default without a message.
Filter choose_filter(const std::optional<std::string>& env_value);

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates).


}  // namespace tavrin::log
