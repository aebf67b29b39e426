/*
 * Runs a command through the dispatcher and copies its answer into a Reply, whose accessors turn
 * the text back into JSON on demand. A failure text is wrapped as a JSON string and not parsed,
 * since it need not be JSON. Batches go to a separate process instead, as lines on its standard
 * input.
 */
#include "command_call.h"

#include "commands/invoke.h"

namespace quarnel::testing {

nlohmann::json Reply::value() const
{
    if (!ok) return nlohmann::json(text);
    return nlohmann::json::parse(text);
}

nlohmann::ordered_json Reply::ordered() const
{
    if (!ok) return nlohmann::ordered_json(text);
    return nlohmann::ordered_json::parse(text);
}

nlohmann::json Reply::json() const
{
    if (!ok) return nlohmann::json { { "err", text } };
    return nlohmann::json { { "ok", value() } };
}

Reply call(const commands::CommandApplicationHandle& app, std::string_view name, nlohmann::json payload)
{
    auto answer = commands::invoke_and_wait(app, name, std::move(payload));
    Reply reply { answer.ok, std::move(answer.text) };
    if (answer.code) reply.code = core::error_code_name(*answer.code);
    for (const auto& param : answer.params)
        reply.params[param.name] = param.value;
    return reply;
}

RunResult run_batch(const std::vector<BatchCall>& calls, int limit_seconds)
{
    std::string input;
    // dump() without an indent escapes line breaks inside strings, so a payload cannot spill onto
    // a second line.
    for (const auto& [name, payload] : calls)
        input += name + " " + payload.dump() + "\n";
    return run_program(built_program("quarnel-invoke"), { "--batch" }, input, limit_seconds);
}

} // namespace quarnel::testing
