// Json: the JSON value of command results and events. An ordered object, so
// that records keep their keys in the order they were declared.
#pragma once

#include <nlohmann/json.hpp>

namespace quarnel {

using Json = nlohmann::ordered_json;

} // namespace quarnel
