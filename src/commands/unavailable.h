// The answer of a command whose body this build does not have yet.
#pragma once

#include "core/result.h"

#include <fmt/format.h>
#include <string_view>

namespace quarnel::commands {

inline std::unexpected<CommandError> not_available_yet(std::string_view command) {
    return fail(fmt::format("The command {} is not available yet in this version of Quarnel.", command));
}

} // namespace quarnel::commands
