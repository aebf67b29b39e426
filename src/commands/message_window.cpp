/*
 * Builds a message window from four optional arguments, filling the gaps once at least one of them
 * is present.
 */
#include "commands/message_window.h"

#include "commands/argument_keys.h"

namespace quarnel::commands {

std::optional<readers::message_windows::MessageWindowAsk> message_window_of(const CommandArgs& args)
{
    auto offset = args[key::offset_if_any];
    auto limit = args[key::limit];
    auto query = args[key::query_if_any];
    auto filter = args[key::message_filter];
    if (!offset && !limit && !query && !filter) return std::nullopt;
    // With only a limit of 50 given, the window is offset 0, limit 50 and two empty texts; a
    // missing limit stays unset.
    return readers::message_windows::MessageWindowAsk { offset.value_or(0), limit, query.value_or(""),
        filter.value_or("") };
}

} // namespace quarnel::commands
