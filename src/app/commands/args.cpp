/*
 * Turns members of a command's JSON arguments into typed values or an error naming both the member
 * and the command. Each reader looks the member up first, then checks its type before converting,
 * so a wrong type becomes an error result and not a JSON exception.
 */
#include "app/commands/args.h"

#include <cmath>
#include <limits>

namespace tavrin::app {

Error CommandArgs::invalid(std::string_view name, std::string_view why) const {
    return Error("invalid args `" + std::string(name) + "` for command `" + std::string(command_) +
                 "`: " + std::string(why));
}

// The pointer leads into the caller's JSON, which must outlive it. Arguments that are not an
// object count as having no members, while a member holding null is found and then fails the type
// check.
const nlohmann::ordered_json* CommandArgs::member(std::string_view name) const {
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(name);
    return it == args_.end() ? nullptr : &*it;
}

Result<std::string> CommandArgs::string(std::string_view name) const {
    const auto* v = member(name);
    if (!v) return invalid(name, "command " + std::string(command_) + " missing required key " + std::string(name));
    if (!v->is_string()) return invalid(name, "expected a string");
    return v->get<std::string>();
}

Result<std::int32_t> CommandArgs::i32(std::string_view name) const {
    const auto* v = member(name);
    if (!v) return invalid(name, "command " + std::string(command_) + " missing required key " + std::string(name));
    if (v->is_number_integer()) {
        // Unsigned values are compared as unsigned: read as int64, 18446744073709551615 would
        // become -1 and pass. Here 2147483648 is refused and 2147483647 accepted.
        if (v->is_number_unsigned()) {
            auto u = v->get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
                return static_cast<std::int32_t>(u);
        } else {
            auto i = v->get<std::int64_t>();
            if (i >= std::numeric_limits<std::int32_t>::min() && i <= std::numeric_limits<std::int32_t>::max())
                return static_cast<std::int32_t>(i);
        }
        return invalid(name, "integer out of range for a signed 32-bit number");
    }
    // Reached by floating-point values too, so 3.0 is refused although it is whole.
    return invalid(name, "expected a signed 32-bit integer");
}

Result<double> CommandArgs::number(std::string_view name) const {
    const auto* v = member(name);
    if (!v) return invalid(name, "command " + std::string(command_) + " missing required key " + std::string(name));
    // Integers count as numbers: 300 is read as 300.0.
    if (!v->is_number()) return invalid(name, "expected a number");
    return v->get<double>();
}

Result<std::vector<std::string>> CommandArgs::string_list(std::string_view name) const {
    const auto* v = member(name);
    if (!v) return invalid(name, "command " + std::string(command_) + " missing required key " + std::string(name));
    if (!v->is_array()) return invalid(name, "expected an array of strings");
    std::vector<std::string> out;
    out.reserve(v->size());
    for (const auto& item : *v) {
        // One item of another type rejects the whole list; an empty array gives an empty list.
        if (!item.is_string()) return invalid(name, "expected an array of strings");
        out.push_back(item.get<std::string>());
    }
    return out;
}

}  // namespace tavrin::app
