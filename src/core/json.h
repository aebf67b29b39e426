// Json: the JSON value of command results and events. An ordered object, so
// that records keep their keys in the order they were declared.
#pragma once

#include <nlohmann/json.hpp>

namespace quarnel::core {

using Json = nlohmann::ordered_json;

} // namespace quarnel::core

// Core's vocabulary, which every layer writes unqualified.
namespace quarnel {
using core::Json;
} // namespace quarnel
