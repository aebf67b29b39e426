// The single entry point from the page to the backend: the dispatcher that
// starts, or answers, each named command as its row in the command table says.
#pragma once

#include "commands/command_request.h"
#include "commands/command_table.h"

#include <functional>
#include <string>
#include <string_view>

namespace quarnel::commands {

// What a shell's command bridge calls for each request of the page. It returns
// false for a name that is no command; the shell then answers
// command_not_found_text(name) itself.
using CommandHandler = std::function<bool(CommandRequest request)>;

// Runs one request of a row through the one path of every command: decoding
// the row's arguments, the body where the row's mode puts it (inline for Sync,
// a runtime worker for Task, the blocking pool for TaskPool), the encoding of
// its result, and the catch of a panic ("internal error in NAME: MESSAGE").
// Answers the request's responder exactly once. Never blocks the caller for a
// Task or TaskPool row.
void start_command(const CommandSpec& row, CommandRequest request);

// True when the name is one of the page's commands (the request was started or
// answered); false when it is not (the request was released unanswered and the
// shell answers "Command NAME not found"). Main thread; never blocks.
// Start-up registers it with the shell's command bridge.
bool dispatch_command(CommandRequest request);

// The shell's answer to a name that is no command.
std::string command_not_found_text(std::string_view name);

// Encodes a result as the compact JSON the page receives (invalid UTF-8 replaced).
std::string encode_json(const Json& value);

} // namespace quarnel::commands
