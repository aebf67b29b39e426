// Decoding of command arguments from the page's payload, by the kinds the
// command table gives, with the failure texts the page sees; and the typed keys
// through which table rows name arguments and bodies read them.
#pragma once

#include "commands/command_request.h"
#include "core/result.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quarnel::commands {

enum class ArgumentKind : std::uint8_t {
    Text, // text
    OptText, // text?
    Flag, // flag
    OptFlag, // flag?
    TextList, // text list
    Uint32, // uint32
    OptUint64, // uint64?
    Int64, // int64
    JsonValue, // JSON: any value, null included
};

// The kind as people read it: "text", "text?", "flag", "flag?", "text list",
// "uint32", "uint64?", "int64", "JSON".
std::string_view argument_kind_name(ArgumentKind kind);

struct ArgumentSpec {
    std::string_view key;
    ArgumentKind kind;
};

// An argument's key with the kind it is decoded as. Each key is written once,
// in commands/argument_keys.h; the table row names it (it converts to the
// row's ArgumentSpec) and the body reads its value with it: args[key::udid].
template<ArgumentKind K> struct ArgumentKey {
    std::string_view name;
    constexpr operator ArgumentSpec() const { return { name, K }; }
};

// The same key decoded as another kind: "udid" is text in one command and
// text? in another.
template<ArgumentKind To, ArgumentKind From> constexpr ArgumentKey<To> as(ArgumentKey<From> key)
{
    return { key.name };
}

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

    // The value of a typed key, of the type its kind decodes to.
    const std::string& operator[](ArgumentKey<ArgumentKind::Text> key) const { return text(key.name); }
    std::optional<std::string> operator[](ArgumentKey<ArgumentKind::OptText> key) const
    {
        return optional_text(key.name);
    }
    bool operator[](ArgumentKey<ArgumentKind::Flag> key) const { return flag(key.name); }
    std::optional<bool> operator[](ArgumentKey<ArgumentKind::OptFlag> key) const
    {
        return optional_flag(key.name);
    }
    const std::vector<std::string>& operator[](ArgumentKey<ArgumentKind::TextList> key) const
    {
        return text_list(key.name);
    }
    std::uint32_t operator[](ArgumentKey<ArgumentKind::Uint32> key) const { return uint32(key.name); }
    std::optional<std::uint64_t> operator[](ArgumentKey<ArgumentKind::OptUint64> key) const
    {
        return optional_uint64(key.name);
    }
    std::int64_t operator[](ArgumentKey<ArgumentKind::Int64> key) const { return int64(key.name); }
    const nlohmann::json& operator[](ArgumentKey<ArgumentKind::JsonValue> key) const
    {
        return json(key.name);
    }

private:
    const Value& find(std::string_view key) const;
    std::vector<std::pair<std::string_view, Value>> m_values;
};

// Decodes every key in order; the first failure ends decoding with
// "invalid args `KEY` for command `NAME`: DETAIL".
Result<CommandArgs> decode_arguments(
    std::string_view command, std::span<const ArgumentSpec> specs, const CommandPayload& payload);

} // namespace quarnel::commands
