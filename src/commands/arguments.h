// Decoding of command arguments from the page's payload, by the kinds the
// command table gives, with the failure texts the page sees.
#pragma once

#include "core/result.h"
#include "commands/command_request.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quarnel::commands {

enum class ArgumentKind : std::uint8_t {
    Text,       // text
    OptText,    // text?
    Flag,       // flag
    OptFlag,    // flag?
    TextList,   // text list
    Uint32,     // uint32
    OptUint64,  // uint64?
    Int64,      // int64
    JsonValue,  // JSON: any value, null included
};

struct ArgumentSpec {
    std::string_view key;
    ArgumentKind kind;
};

// The decoded arguments of one call, in table order. Accessors name the key;
// asking for a key or kind the table does not give is a bug and panics.
class CommandArgs {
public:
    using Value = std::variant<std::monostate, std::string, bool, std::vector<std::string>, std::uint32_t,
        std::uint64_t, std::int64_t, nlohmann::json>;

    void add(std::string_view key, Value value) { m_values.emplace_back(key, std::move(value)); }

    const std::string& text(std::string_view key) const;
    std::optional<std::string> optional_text(std::string_view key) const;
    bool flag(std::string_view key) const;
    std::optional<bool> optional_flag(std::string_view key) const;
    const std::vector<std::string>& text_list(std::string_view key) const;
    std::uint32_t uint32(std::string_view key) const;
    std::optional<std::uint64_t> optional_uint64(std::string_view key) const;
    std::int64_t int64(std::string_view key) const;
    const nlohmann::json& json(std::string_view key) const;

private:
    const Value& find(std::string_view key) const;
    std::vector<std::pair<std::string_view, Value>> m_values;
};

// Decodes every key in order; the first failure ends decoding with
// "invalid args `KEY` for command `NAME`: DETAIL".
Result<CommandArgs> decode_arguments(
    std::string_view command, std::span<const ArgumentSpec> specs, const CommandPayload& payload);

} // namespace quarnel::commands
