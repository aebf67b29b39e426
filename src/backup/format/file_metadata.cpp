#include "backup/format/file_metadata.h"

#include "core/plist.h"

namespace quarnel::backup::format {

namespace {

// An unsigned number of the plain dictionary, or of the archive's root object.
std::optional<std::uint64_t> recorded_number(std::span<const unsigned char> metadata, std::string_view key)
{
    auto plist = core::parse_property_list(metadata);
    if (!plist || !plist->as_dict()) return std::nullopt;
    if (auto value = core::dict_unsigned(*plist, key)) return value;
    auto archive = core::KeyedArchive::of(*plist);
    const auto* root = archive ? archive->top() : nullptr;
    if (!root) return std::nullopt;
    return core::dict_unsigned(*root, key);
}

} // namespace

std::optional<std::uint64_t> recorded_file_size(std::span<const unsigned char> metadata)
{
    return recorded_number(metadata, "Size");
}

std::optional<std::uint64_t> recorded_modified_time(std::span<const unsigned char> metadata)
{
    return recorded_number(metadata, "LastModified");
}

} // namespace quarnel::backup::format
