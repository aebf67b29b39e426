// The window a message command is asked for (readers/message_windows holds
// the kept readings that answer it).
#pragma once

#include "commands/arguments.h"
#include "readers/message_windows/kept_messages.h"

#include <optional>

namespace quarnel::commands {

// The window a call asks for: none unless it names `offset`, `limit`,
// `query` or `filter`.
std::optional<readers::message_windows::MessageWindowAsk> message_window_of(const CommandArgs& args);

} // namespace quarnel::commands
