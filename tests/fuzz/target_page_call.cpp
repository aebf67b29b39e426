// A call from the page as the bridge receives it: the message's JSON, its
// command name and payload, and the payload's arguments decoded by every kind
// the command table knows (as the dispatcher decodes them), then an answer
// built from what was decoded. A decoded text list holds texts only, and a
// uint32 fits.
#include "commands/arguments.h"
#include "commands/bridge_protocol.h"
#include "fuzz_input.h"

#include <array>
#include <cstdlib>

using namespace quarnel::commands;

namespace {

// Each kind under a key of its own, and the keys real commands use, so that
// both a payload made for a command and one made for these keys decode.
constexpr std::array<ArgumentSpec, 13> specs = { {
    { "text", ArgumentKind::Text },
    { "optText", ArgumentKind::OptText },
    { "flag", ArgumentKind::Flag },
    { "optFlag", ArgumentKind::OptFlag },
    { "textList", ArgumentKind::TextList },
    { "uint32", ArgumentKind::Uint32 },
    { "optUint64", ArgumentKind::OptUint64 },
    { "int64", ArgumentKind::Int64 },
    { "json", ArgumentKind::JsonValue },
    { "backupPath", ArgumentKind::Text },
    { "fileIds", ArgumentKind::TextList },
    { "offset", ArgumentKind::Uint32 },
    { "deviceUdid", ArgumentKind::OptText },
} };

} // namespace

namespace quarnel::commands {
// The dispatcher's encoder (its source brings the whole command table along).
std::string encode_json(const Json& value)
{
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
} // namespace quarnel::commands

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto call = parse_bridge_call(quarnel::fuzz::text_of(data, size));
    if (!call) return 0;
    CommandPayload payload = call->payload;
    // Every prefix of the table, so that a failure at one key does not hide
    // the keys after it.
    for (std::size_t count = 1; count <= specs.size(); ++count) {
        auto args = decode_arguments(call->cmd, std::span(specs).first(count), payload);
        if (!args) {
            (void)bridge_reply_text(CommandAnswer { false, args.error().text() });
            continue;
        }
        if (count > 4)
            for (const auto& text : args->text_list("textList"))
                (void)text.size();
        if (count > 5 && args->uint32("uint32") > 0xffffffffu) std::abort();
        if (count == specs.size())
            (void)bridge_reply_text(CommandAnswer { true, encode_json(args->json("json")) });
    }
    return 0;
}
