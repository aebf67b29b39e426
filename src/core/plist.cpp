#include "core/plist.h"

#include "core/plist_shape.h"

#include <cstdint>
#include <plist/plist.h>
#include <string_view>

namespace quarnel::core {

Result<Plist> parse_property_list(std::span<const unsigned char> bytes)
{
    if (bytes.empty() || bytes.size() > UINT32_MAX) return fail("not a property list");
    // Backup readers never read a string that holds a NUL, so one does not
    // make a backup unreadable.
    if (auto shape = check_plist_shape(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), NulInStrings::Allow);
        !shape)
        return fail(plist_shape_text(shape.error()));
    plist_t node = nullptr;
    plist_from_memory(
        reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()), &node);
    Plist plist(node);
    if (!plist) return fail("not a property list");
    return plist;
}

} // namespace quarnel::core
