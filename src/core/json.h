// Json: the JSON value of command results and events. An ordered object, so
// that records keep their keys in the order they were declared.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

namespace quarnel::core {

using Json = nlohmann::ordered_json;

// A record's optional field: its value, or null when it has none.
template<typename T> Json optional_json(const std::optional<T>& value)
{
    return value ? Json(*value) : Json(nullptr);
}

} // namespace quarnel::core

// Core's vocabulary, which every layer writes unqualified.
namespace quarnel {
using core::Json;
} // namespace quarnel
