// Property lists from the bytes of backup files: the one road by which backup
// property lists and the metadata of backed-up files reach libplist. Pure;
// any thread.
#pragma once

#include "core/handles.h"
#include "core/result.h"

#include <span>

namespace quarnel::core {

// A property list (XML or binary) from bytes, after the shape check of
// core/plist_shape.h. Fails with "not a property list" or the check's text
// (too deep, too many objects, a NUL in a key). A NUL inside a string is let
// through: backup readers never read such a string.
Result<Plist> parse_property_list(std::span<const unsigned char> bytes);

} // namespace quarnel::core
