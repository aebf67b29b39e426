// The shape check every property list passes before libplist sees it.
//
// libplist builds its trees by recursion: a list nested a few hundred
// thousand levels deep overflows the stack, its binary reader slows down with
// the square of the depth, and a binary list whose containers refer to one
// another many times over makes it copy shared objects until memory runs
// out. Its key accessor also aborts the process on a key that holds a NUL
// (a UTF-16 key of a binary list can), and a key libplist reads by rules the
// walk below does not follow is refused for that reason.
// So the bytes are walked first, without recursion and without building
// anything, and refused when they go past these limits. Backup files, device
// and usbmuxd replies, pair records and the metadata of backed-up files all
// pass through here. Pure function; any thread.
//
// libplist's XML reader and its reader of one-byte binary strings also end a
// string at its first NUL (keeping a length that counts past it), so such a
// string cannot be read as it was sent. Device replies refuse it; backup
// files, whose readers never need such a string, let it through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quarnel::core {

// Containers above a value, at most (the root sits at depth 0).
inline constexpr std::size_t max_plist_depth = 256;
// Objects libplist would build (every key and every value, shared objects of
// a binary list counted once per use), at most. Device replies and backup
// property lists hold a few thousand.
inline constexpr std::size_t max_plist_objects = 1'000'000;

enum class PlistShapeFault : std::uint8_t {
    TooDeep, // "property list nested deeper than 256 levels"
    TooManyObjects, // "property list holds more than 1000000 objects"
    NulInKey, // "property list key holds a NUL character"
    NulInString, // "property list string holds a NUL character"
    Malformed, // the structure cannot be followed: not a property list
};

// The fault's text; callers put it inside their own. Malformed has none of
// its own: readers say in their words that the bytes are no property list.
std::string plist_shape_text(PlistShapeFault fault);

enum class NulInStrings : std::uint8_t { Refuse, Allow };

// Checks XML or binary (the bytes begin with "bplist00") property-list bytes.
std::expected<void, PlistShapeFault> check_plist_shape(std::string_view bytes, NulInStrings strings);

} // namespace quarnel::core
