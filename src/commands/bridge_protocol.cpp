/*
 * Translates between the bridge's JSON texts and the command types: a call's text becomes a
 * BridgeCall, and an answer or an event becomes text again. Parsing reports bad input as a failure
 * and does not throw. A successful answer already holds compact JSON and is wrapped as it stands,
 * while failures and events are built as values and encoded.
 */
#include "commands/bridge_protocol.h"

#include "commands/dispatcher.h"

#include <utility>

namespace quarnel::commands {

Result<BridgeCall> parse_bridge_call(std::string_view text)
{
    // The false switches exceptions off: text that is not JSON gives a discarded value, which the
    // next line turns into a failure.
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return fail("invalid bridge message: not JSON");
    if (!value.is_object()) return fail("invalid bridge message: not a JSON object");
    auto cmd = value.find("cmd");
    if (cmd == value.end() || !cmd->is_string()) return fail("invalid bridge message: no command name");
    BridgeCall call;
    call.cmd = cmd->get<std::string>();
    // A missing payload is no error; it stays null in the call.
    if (auto payload = value.find("payload"); payload != value.end()) call.payload = std::move(*payload);
    return call;
}

// A success with empty text is sent as null, since {"ok":} would not be JSON.
std::string bridge_reply_text(const CommandAnswer& answer)
{
    // The result is already compact JSON; only a failure needs encoding.
    if (answer.ok) return "{\"ok\":" + (answer.text.empty() ? std::string("null") : answer.text) + "}";
    Json reply;
    reply["err"] = answer.text;
    if (answer.code) reply["code"] = core::error_code_name(*answer.code);
    if (!answer.params.empty()) {
        Json params = Json::object();
        for (const auto& param : answer.params)
            params[param.name] = param.value;
        reply["params"] = std::move(params);
    }
    return encode_json(reply);
}

std::string bridge_reply_text(CommandAnswer&& answer)
{
    // Failures and empty successes have no result text to wrap, so the copying overload handles
    // them. Without as_const this would call itself again without end if the argument were ever
    // moved on.
    if (!answer.ok || answer.text.empty()) return bridge_reply_text(std::as_const(answer));
    constexpr std::string_view head = "{\"ok\":";
    std::string text = std::move(answer.text);
    // Makes room once for the head and the closing brace. For the text true that is 4 + 6 + 1 = 11
    // characters, exactly the length of {"ok":true}.
    text.reserve(text.size() + head.size() + 1);
    text.insert(0, head);
    text += '}';
    return text;
}

std::string bridge_event_text(std::string_view event, const nlohmann::ordered_json& payload)
{
    Json message;
    message["event"] = event;
    message["payload"] = payload;
    return encode_json(message);
}

} // namespace quarnel::commands
