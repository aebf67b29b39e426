// The texts that travel between the page and the backend, the same over the
// desktop shell's script-message handler and over the browser-test server:
//   call   {"cmd": NAME, "payload": VALUE}
//   reply  {"ok": RESULT} or {"err": "TEXT"}, TEXT exactly the failure string;
//          a failure of a known kind whose text does not hold its code adds
//          "code": "CODE", and one with parameters "params": {NAME: "VALUE"}
//   event  {"event": NAME, "payload": VALUE}   (the test server's stream)
// Pure functions; any thread.
#pragma once

#include "commands/command_request.h"
#include "core/result.h"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quarnel::commands {

struct BridgeCall {
    std::string cmd;
    nlohmann::json payload; // null when the call carried none
};

// Fails with "invalid bridge message: …" when the text is not a JSON object
// with a string "cmd".
Result<BridgeCall> parse_bridge_call(std::string_view text);

std::string bridge_reply_text(const CommandAnswer& answer);
// The same, made of the answer's own text: the envelope is written around it
// in its buffer (room for it is usually there already), so that a long answer
// is not held twice on its way out.
std::string bridge_reply_text(CommandAnswer&& answer);
std::string bridge_event_text(std::string_view event, const nlohmann::ordered_json& payload);

} // namespace quarnel::commands
