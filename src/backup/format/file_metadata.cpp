#include "backup/format/file_metadata.h"

#include "core/binary_plist.h"
#include "core/plist.h"

#include <cstdint>
#include <string_view>

namespace quarnel::backup::format {

namespace {

std::optional<std::uint64_t> unsigned_integer(const core::PlistValue* value)
{
    if (!value) return std::nullopt;
    const auto* integer = value->as_integer();
    return integer ? integer->as_unsigned() : std::nullopt;
}

const core::PlistUid* uid_of(const core::PlistValue* value)
{
    return value ? std::get_if<core::PlistUid>(&value->storage()) : nullptr;
}

const core::PlistValue* archived_object(const core::PlistArray& objects, const core::PlistUid* uid)
{
    if (!uid || uid->value >= objects.size()) return nullptr;
    return &objects[static_cast<std::size_t>(uid->value)];
}

// The same lookup read in place from a binary list, without building its
// tree (the parse dominated the audit of a large backup, and an export's
// lookup of each file's date). Answers only where it is sure to agree with
// the parsed list: a small list that holds only kinds libplist reads back as
// they stand, with one key of each name looked up. None: ask the parser.
using Answer = std::optional<std::optional<std::uint64_t>>;

Answer number_in_binary_list(std::span<const unsigned char> metadata, std::string_view key)
{
    std::string_view bytes(reinterpret_cast<const char*>(metadata.data()), metadata.size());
    if (!bytes.starts_with(core::binary_plist_magic) || bytes.size() > UINT32_MAX) return std::nullopt;
    auto list = core::BinaryPlist::open(bytes);
    if (!list || !list->plainly_readable()) return std::nullopt;
    const Answer none(std::in_place); // surely none
    auto unsigned_at = [&](std::uint64_t index) -> std::optional<std::uint64_t> {
        auto integer = list->integer(index);
        if (!integer || integer->negative) return std::nullopt;
        return integer->bits;
    };
    // The value of a key; none when several keys share its name (the parser keeps the last).
    bool ambiguous = false;
    auto value_of = [&](std::uint64_t dict, std::string_view name) -> std::optional<std::uint64_t> {
        auto match = list->find_in_dict(dict, name);
        if (!match || match->count == 0) return std::nullopt;
        if (match->count > 1) ambiguous = true;
        return match->value;
    };

    auto root = list->root();
    if (!list->find_in_dict(root, key)) return none; // no dictionary
    if (auto value = value_of(root, key)) {
        if (auto number = unsigned_at(*value); number && !ambiguous) return Answer(number);
    }
    auto objects = value_of(root, "$objects");
    auto top = value_of(root, "$top");
    if (ambiguous) return std::nullopt;
    if (!objects || !list->array_size(*objects) || !top || !list->find_in_dict(*top, "root")) return none;
    auto root_uid = value_of(*top, "root");
    if (ambiguous) return std::nullopt;
    auto file_ref = root_uid ? list->uid(*root_uid) : std::nullopt;
    auto file = file_ref ? list->array_element(*objects, *file_ref) : std::nullopt;
    if (!file) return none;
    auto value = value_of(*file, key);
    if (ambiguous) return std::nullopt;
    if (!value) return none;
    if (auto reference = list->uid(*value)) {
        auto element = list->array_element(*objects, *reference);
        return element ? Answer(unsigned_at(*element)) : none;
    }
    return Answer(unsigned_at(*value));
}

std::optional<std::uint64_t> parsed_recorded_number(
    std::span<const unsigned char> metadata, std::string_view key)
{
    auto root = core::parse_property_list(metadata);
    if (!root) return std::nullopt;
    const auto* dict = root->as_dict();
    if (!dict) return std::nullopt;
    if (auto number = unsigned_integer(dict->find(key))) return number;

    const auto* objects_value = dict->find("$objects");
    const auto* objects = objects_value ? objects_value->as_array() : nullptr;
    const auto* top_value = dict->find("$top");
    const auto* top = top_value ? top_value->as_dict() : nullptr;
    if (!objects || !top) return std::nullopt;
    const auto* file = archived_object(*objects, uid_of(top->find("root")));
    const auto* file_dict = file ? file->as_dict() : nullptr;
    if (!file_dict) return std::nullopt;
    const auto* value = file_dict->find(key);
    if (const auto* reference = uid_of(value)) return unsigned_integer(archived_object(*objects, reference));
    return unsigned_integer(value);
}

std::optional<std::uint64_t> recorded_number(std::span<const unsigned char> metadata, std::string_view key)
{
    if (auto answer = number_in_binary_list(metadata, key)) return *answer;
    return parsed_recorded_number(metadata, key);
}

} // namespace

std::optional<std::uint64_t> recorded_file_size(std::span<const unsigned char> metadata)
{
    return recorded_number(metadata, "Size");
}

std::optional<std::uint64_t> parsed_recorded_file_size(std::span<const unsigned char> metadata)
{
    return parsed_recorded_number(metadata, "Size");
}

std::optional<std::uint64_t> recorded_modified_time(std::span<const unsigned char> metadata)
{
    return recorded_number(metadata, "LastModified");
}

} // namespace quarnel::backup::format
