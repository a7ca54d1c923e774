// Reading a page's command arguments: each parameter from the member of the
// same camelCase name, converted to the parameter's type. A missing member or
// a value of another type rejects the call before the body runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/core/result.h"

namespace tavrin::app {

class CommandArgs {
public:
    CommandArgs(std::string_view command, const nlohmann::ordered_json& args) : command_(command), args_(args) {}

    Result<std::string> string(std::string_view name) const;
    Result<std::int32_t> i32(std::string_view name) const;
    Result<double> number(std::string_view name) const;
    Result<std::vector<std::string>> string_list(std::string_view name) const;

private:
    Error invalid(std::string_view name, std::string_view why) const;
    const nlohmann::ordered_json* member(std::string_view name) const;

    std::string_view command_;
    const nlohmann::ordered_json& args_;
};

}  // namespace tavrin::app
