/*
 * Turns the page's JSON into typed values and gives them back to command bodies. decode_arguments
 * walks the table row's specs in order, finds each key in the payload, has convert check and
 * convert it, and adds it to a CommandArgs. The accessors further down then look the value up by
 * key and take it out as one exact type. Bad input from the page comes back as a failure text,
 * while a body that asks for a key or type its row did not decode panics.
 */
#include "commands/arguments.h"

#include "commands/argument_keys.h"
#include "core/path_handle.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <limits>

namespace quarnel::commands {

using nlohmann::json;

namespace {

// The keys whose texts are paths: the page holds each as the handle a
// listing gave it (core/path_handle.h), taken back here to the path's bytes.
constexpr std::array<std::string_view, 11> path_keys
    = { key::backup_path.name, key::custom_path.name, key::source_backup_path.name,
          key::older_backup_path.name, key::newer_backup_path.name, key::path.name, key::target_dir.name,
          key::output_dir.name, key::output_file.name, key::reuse_export_dir.name, key::folder_path.name };

// Matches by spelling alone, so backup_path and backup_path_if_any, which are both "backupPath",
// are treated alike whatever kind the row gives.
bool is_path_key(std::string_view name)
{
    return std::find(path_keys.begin(), path_keys.end(), name) != path_keys.end();
}

// The JSON reader's one-line picture of a value that did not fit.
std::string describe(const json& value)
{
    // Scalars are shown with their value, but arrays and objects only by shape, so a large
    // argument does not end up in the failure text. dump() puts quotes around a string and escapes
    // it.
    switch (value.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer:
        return fmt::format("integer `{}`", value.get<std::int64_t>());
    case json::value_t::number_unsigned:
        return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case json::value_t::number_float:
        return fmt::format("floating point `{}`", value.dump());
    case json::value_t::string:
        return fmt::format("string {}", value.dump());
    case json::value_t::array:
        return "sequence";
    case json::value_t::object:
        return "map";
    case json::value_t::binary:
        return "byte array";
    case json::value_t::discarded:
        return "discarded value";
    }
    return "value";
}

// For a value of the wrong JSON type: 5 under a text key gives "invalid type: integer `5`,
// expected a string".
std::string type_failure(const json& value, std::string_view expected)
{
    return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

// For an integer that is out of range: -1 for a Uint32 gives "invalid value: integer `-1`,
// expected u32".
std::string value_failure(const json& value, std::string_view expected)
{
    return fmt::format("invalid value: {}, expected {}", describe(value), expected);
}

// A number written as 1.0 is held as floating point, so the integer kinds refuse it although its
// value is whole.
bool is_integer(const json& value)
{
    return value.is_number_integer();
} // signed or unsigned, no fraction

// Converts one present value by its kind; the detail text on failure.
std::expected<CommandArgs::Value, std::string> convert(const json& value, ArgumentKind kind)
{
    switch (kind) {
    case ArgumentKind::Text:
    case ArgumentKind::OptText:
        // Null becomes monostate only for the optional kind; for Text it falls through to the type
        // failure.
        if (value.is_null() && kind == ArgumentKind::OptText) return std::monostate {};
        if (!value.is_string()) return std::unexpected(type_failure(value, "a string"));
        return value.get<std::string>();
    case ArgumentKind::Flag:
    case ArgumentKind::OptFlag:
        if (value.is_null() && kind == ArgumentKind::OptFlag) return std::monostate {};
        if (!value.is_boolean()) return std::unexpected(type_failure(value, "a boolean"));
        return value.get<bool>();
    case ArgumentKind::TextList: {
        if (!value.is_array()) return std::unexpected(type_failure(value, "a sequence"));
        std::vector<std::string> items;
        items.reserve(value.size());
        for (const auto& item : value) {
            // The failure describes the item and not the list: ["a", 3] is reported as integer
            // `3`. An empty list passes.
            if (!item.is_string()) return std::unexpected(type_failure(item, "a string"));
            items.push_back(item.get<std::string>());
        }
        return items;
    }
    case ArgumentKind::Uint32: {
        if (!is_integer(value)) return std::unexpected(type_failure(value, "u32"));
        // The JSON library holds integers as signed or unsigned, so each form is read in its own
        // 64-bit type and checked before narrowing. 4294967295 passes and 4294967296 fails.
        if (value.is_number_unsigned()) {
            auto n = value.get<std::uint64_t>();
            if (n > std::numeric_limits<std::uint32_t>::max())
                return std::unexpected(value_failure(value, "u32"));
            return static_cast<std::uint32_t>(n);
        }
        auto n = value.get<std::int64_t>();
        if (n < 0 || n > std::numeric_limits<std::uint32_t>::max())
            return std::unexpected(value_failure(value, "u32"));
        return static_cast<std::uint32_t>(n);
    }
    case ArgumentKind::OptUint64: {
        if (value.is_null()) return std::monostate {};
        if (!is_integer(value)) return std::unexpected(type_failure(value, "u64"));
        if (value.is_number_unsigned()) return value.get<std::uint64_t>();
        auto n = value.get<std::int64_t>();
        if (n < 0) return std::unexpected(value_failure(value, "u64"));
        return static_cast<std::uint64_t>(n);
    }
    case ArgumentKind::Int64: {
        if (!is_integer(value)) return std::unexpected(type_failure(value, "i64"));
        if (value.is_number_unsigned()) {
            auto n = value.get<std::uint64_t>();
            // The limit is cast to unsigned so that both sides compare as uint64_t:
            // 9223372036854775807 passes, one more is refused rather than wrapping to a negative
            // number.
            if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return std::unexpected(value_failure(value, "i64"));
            return static_cast<std::int64_t>(n);
        }
        return value.get<std::int64_t>();
    }
    // Null is kept here as a JSON value, not as monostate, so json() can still return it.
    case ArgumentKind::JsonValue:
        return value;
    }
    return std::unexpected(std::string("unknown argument kind"));
}

// Decides which kinds may be left out of the payload. It has to agree with the kinds for which
// convert accepts null, so a new optional kind needs both changed.
bool is_optional(ArgumentKind kind)
{
    return kind == ArgumentKind::OptText || kind == ArgumentKind::OptFlag || kind == ArgumentKind::OptUint64;
}

} // namespace

std::string_view argument_kind_name(ArgumentKind kind)
{
    switch (kind) {
    case ArgumentKind::Text:
        return "text";
    case ArgumentKind::OptText:
        return "text?";
    case ArgumentKind::Flag:
        return "flag";
    case ArgumentKind::OptFlag:
        return "flag?";
    case ArgumentKind::TextList:
        return "text list";
    case ArgumentKind::Uint32:
        return "uint32";
    case ArgumentKind::OptUint64:
        return "uint64?";
    case ArgumentKind::Int64:
        return "int64";
    case ArgumentKind::JsonValue:
        return "JSON";
    }
    return "?";
}

Result<CommandArgs> decode_arguments(
    std::string_view command, std::span<const ArgumentSpec> specs, const CommandPayload& payload)
{
    CommandArgs args;
    for (const auto& wanted : specs) {
        auto failure = [&](std::string detail) {
            return fail(fmt::format("invalid args `{}` for command `{}`: {}", wanted.key, command, detail));
        };
        // Checked inside the loop, so a command that takes no arguments still accepts a bytes
        // payload.
        if (std::holds_alternative<RawBytesPayload>(payload))
            return failure(
                fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    command, wanted.key));
        const json& body = std::get<json>(payload);
        const json* value = nullptr;
        // A body that is not an object counts as one without keys: required arguments then fail as
        // missing and optional ones are empty.
        if (body.is_object()) {
            auto it = body.find(wanted.key);
            if (it != body.end()) value = &*it;
        }
        if (!value) {
            if (!is_optional(wanted.kind))
                return failure(fmt::format("command {} missing required key {}", command, wanted.key));
            // The empty entry must be added, because find panics on a key that has none. Absent
            // and null thus read the same for optional kinds.
            args.add(wanted.key, std::monostate {});
            continue;
        }
        auto converted = convert(*value, wanted.kind);
        if (!converted) return failure(std::move(converted).error());
        // Only a value decoded as a string is turned back into a path. An absent optional path
        // holds monostate and is passed over.
        if (auto* text = std::get_if<std::string>(&*converted); text && is_path_key(wanted.key))
            *text = core::path_from_handle(*text);
        // CommandArgs keeps a view of the key and not a copy, so the text behind the spec must
        // outlive the arguments.
        args.add(wanted.key, std::move(*converted));
    }
    return args;
}

// The reference points into m_values, so it and the references handed out by text, text_list and
// json last only as long as this object, and until the next add.
const CommandArgs::Value& CommandArgs::find(std::string_view key) const
{
    for (const auto& [k, v] : m_values)
        if (k == key) return v;
    panic(fmt::format("argument {} was not decoded", key));
}

// The stored type must match exactly, with no widening: an offset decoded as OptUint64 holds a
// uint64_t, and reading it through uint32() panics.
template<typename T> static const T& get_as(const CommandArgs::Value& value, std::string_view key)
{
    if (auto* v = std::get_if<T>(&value)) return *v;
    panic(fmt::format("argument {} has another kind", key));
}

// Only monostate gives nullopt; a present value of another type still panics. A required argument
// can be read this way too, since it is stored as the same type.
template<typename T>
static std::optional<T> get_optional(const CommandArgs::Value& value, std::string_view key)
{
    if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
    return get_as<T>(value, key);
}

const std::string& CommandArgs::text(std::string_view key) const
{
    return get_as<std::string>(find(key), key);
}
std::optional<std::string> CommandArgs::optional_text(std::string_view key) const
{
    return get_optional<std::string>(find(key), key);
}
bool CommandArgs::flag(std::string_view key) const
{
    return get_as<bool>(find(key), key);
}
std::optional<bool> CommandArgs::optional_flag(std::string_view key) const
{
    return get_optional<bool>(find(key), key);
}
const std::vector<std::string>& CommandArgs::text_list(std::string_view key) const
{
    return get_as<std::vector<std::string>>(find(key), key);
}
std::uint32_t CommandArgs::uint32(std::string_view key) const
{
    return get_as<std::uint32_t>(find(key), key);
}
std::optional<std::uint64_t> CommandArgs::optional_uint64(std::string_view key) const
{
    return get_optional<std::uint64_t>(find(key), key);
}
std::int64_t CommandArgs::int64(std::string_view key) const
{
    return get_as<std::int64_t>(find(key), key);
}
const nlohmann::json& CommandArgs::json(std::string_view key) const
{
    return get_as<nlohmann::json>(find(key), key);
}

} // namespace quarnel::commands
