#include "backup/format/file_metadata.h"

#include "core/plist.h"

namespace quarnel::backup::format {

std::optional<std::uint64_t> recorded_file_size(std::span<const unsigned char> metadata)
{
    auto plist = core::parse_property_list(metadata);
    if (!plist || !plist->as_dict()) return std::nullopt;
    if (auto size = core::dict_unsigned(*plist, "Size")) return size;
    auto archive = core::KeyedArchive::of(*plist);
    const auto* root = archive ? archive->top() : nullptr;
    if (!root) return std::nullopt;
    return core::dict_unsigned(*root, "Size");
}

} // namespace quarnel::backup::format
