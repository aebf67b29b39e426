// Runs one command through the real dispatcher and waits for its answer: the
// path of the headless driver and of the tests. Never on the main thread of a
// running shell.
#pragma once

#include "commands/command_request.h"

#include <string_view>

namespace quarnel::commands {

// The answer, or "Command NAME not found" as the shell would give it.
CommandAnswer invoke_and_wait(
    const CommandApplicationHandle& app, std::string_view name, CommandPayload payload);

} // namespace quarnel::commands
