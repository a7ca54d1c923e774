// The JSON value of commands and events: members keep the order their
// writers chose.
#pragma once

#include <nlohmann/json.hpp>

namespace tavrin::shell {

using json = nlohmann::ordered_json;

}  // namespace tavrin::shell
