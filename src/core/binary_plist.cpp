/*
 * Finds objects by index: the offset table gives a start, and the marker byte there gives the
 * kind, the length and where the body begins. The typed lookups build on that step and return none
 * when the object is of another kind. Containers hold indexes rather than nested data, so a reader
 * goes from one object to the next by passing a reference back in. open must succeed first, since
 * it sets the widths and the table position that the other methods use.
 */
#include "core/binary_plist.h"

#include <algorithm>
#include <array>

namespace quarnel::core {

namespace {

constexpr unsigned marker_simple = 0x0;
constexpr unsigned marker_integer = 0x1;
constexpr unsigned marker_real = 0x2;
constexpr unsigned marker_date = 0x3;
constexpr unsigned marker_data = 0x4;
constexpr unsigned marker_ascii = 0x5;
constexpr unsigned marker_utf16 = 0x6;
constexpr unsigned marker_uid = 0x8;
constexpr unsigned marker_array = 0xA;
constexpr unsigned marker_set = 0xC;
constexpr unsigned marker_dict = 0xD;

bool is_power_width(std::uint64_t width)
{
    return width == 1 || width == 2 || width == 4 || width == 8;
}

} // namespace

std::optional<BinaryPlist> BinaryPlist::open(std::string_view data)
{
    // Room for the 8-byte magic and the 32-byte trailer; without it the trailer position would
    // wrap below zero.
    if (data.size() < binary_plist_magic.size() + 32) return std::nullopt;
    BinaryPlist list(data);
    std::size_t trailer = data.size() - 32;
    list.m_offset_size = static_cast<unsigned char>(data[trailer + 6]);
    list.m_ref_size = static_cast<unsigned char>(data[trailer + 7]);
    std::uint64_t objects = list.be(trailer + 8, 8);
    list.m_root = list.be(trailer + 16, 8);
    list.m_table = list.be(trailer + 24, 8);
    // The widths are checked before they serve as divisors, and 8 bytes is the most a 64-bit value
    // can take.
    if (list.m_offset_size < 1 || list.m_offset_size > 8 || list.m_ref_size < 1 || list.m_ref_size > 8)
        return std::nullopt;
    if (objects == 0 || list.m_root >= objects || list.m_table < binary_plist_magic.size()
        || list.m_table > trailer)
        return std::nullopt;
    // Dividing avoids the overflow that multiplying a huge object count could cause. With 10 bytes
    // between table and trailer and 2-byte offsets, at most 5 objects pass.
    if (objects > (trailer - list.m_table) / list.m_offset_size) return std::nullopt;
    list.m_objects = objects;
    return list;
}

std::optional<std::size_t> BinaryPlist::offset_of(std::uint64_t index) const
{
    if (index >= m_objects) return std::nullopt;
    std::uint64_t offset = be(static_cast<std::size_t>(m_table + index * m_offset_size), m_offset_size);
    // An object has to start before the table, which also makes its marker byte readable for
    // object_at.
    if (offset >= m_table) return std::nullopt;
    return static_cast<std::size_t>(offset);
}

std::optional<BinaryPlist::Object> BinaryPlist::object_at(std::size_t offset) const
{
    // The offset itself is not checked here: the caller must pass one inside the data, as
    // offset_of returns.
    auto marker = static_cast<unsigned char>(m_data[offset]);
    Object object { static_cast<unsigned>(marker >> 4), static_cast<std::uint64_t>(marker & 0x0F),
        offset + 1 };
    bool sized = object.type == marker_data || object.type == marker_ascii || object.type == marker_utf16
        || object.type == marker_array || object.type == marker_set || object.type == marker_dict;
    // A low nibble of 15 means the real length follows as an integer object. The bytes 5F 10 14
    // are a one-byte string of length 20 whose body starts three bytes after the marker.
    if (sized && object.length == 0x0F) {
        if (object.body >= m_table) return std::nullopt;
        // Any power of two up to 2^15 bytes wide, of which libplist
        // reads the last eight at most: so is it read here.
        auto size_marker = static_cast<unsigned char>(m_data[object.body]);
        if ((size_marker >> 4) != marker_integer) return std::nullopt;
        std::size_t width = std::size_t(1) << (size_marker & 0x0F);
        // The check above keeps the body before the table, so this subtraction cannot wrap.
        if (width > m_table - object.body - 1) return std::nullopt;
        std::size_t read = std::min<std::size_t>(width, 8);
        // The number is big-endian, so the last eight bytes are its low-order ones; higher bytes
        // of a wider field are ignored.
        object.length = be(object.body + 1 + width - read, read);
        object.body += 1 + width;
    }
    return object;
}

std::optional<BinaryPlist::Object> BinaryPlist::object(std::uint64_t index) const
{
    auto offset = offset_of(index);
    if (!offset) return std::nullopt;
    return object_at(*offset);
}

bool BinaryPlist::string_has_nul(const Object& object) const
{
    std::size_t unit = object.type == marker_ascii ? 1 : object.type == marker_utf16 ? 2 : 0;
    // The length is compared by division because a length field may hold any 64-bit value, and
    // doubling it could wrap.
    if (unit == 0 || object.body > m_table || object.length > (m_table - object.body) / unit) return false;
    for (std::uint64_t i = 0; i < object.length; ++i) {
        std::size_t at = object.body + static_cast<std::size_t>(i) * unit;
        // A UTF-16 unit is NUL only when both its bytes are zero; a plain letter such as 00 41 has
        // one zero byte.
        if (unit == 1 ? m_data[at] == '\0' : (m_data[at] == '\0' && m_data[at + 1] == '\0')) return true;
    }
    return false;
}

std::optional<bool> BinaryPlist::key_has_nul(std::uint64_t index) const
{
    auto key = object(index);
    // None means the key is no readable string, which differs from false, a string in which no NUL
    // was found.
    if (!key || (key->type != marker_ascii && key->type != marker_utf16)) return std::nullopt;
    return string_has_nul(*key);
}

bool BinaryPlist::key_is(std::uint64_t index, std::string_view key) const
{
    auto found = object(index);
    // UTF-16 lengths count units, not bytes, so one comparison with the ASCII key's size serves
    // both encodings.
    if (!found || found->length != key.size()) return false;
    if (found->type == marker_ascii)
        return bytes_fit(found->body, key.size()) && m_data.substr(found->body, key.size()) == key;
    if (found->type != marker_utf16
        || key.size() > (m_table - std::min<std::uint64_t>(found->body, m_table)) / 2)
        return false;
    for (std::size_t i = 0; i < key.size(); ++i)
        if (be(found->body + 2 * i, 2) != static_cast<unsigned char>(key[i])) return false;
    return true;
}

std::optional<BinaryPlist::DictMatch> BinaryPlist::find_in_dict(
    std::uint64_t index, std::string_view key) const
{
    auto dict = object(index);
    if (!dict || dict->type != marker_dict || !references_fit(dict->body, dict->length * 2))
        return std::nullopt;
    DictMatch match;
    for (std::uint64_t i = 0; i < dict->length; ++i) {
        if (!key_is(reference(dict->body, i), key)) continue;
        // Key references come first and value references after them in the same order: with 3
        // entries, key 1 pairs with reference 4. Counting goes on after the first match so that
        // the caller can tell a duplicate key.
        if (match.count++ == 0) match.value = reference(dict->body, dict->length + i);
    }
    return match;
}

std::optional<std::uint64_t> BinaryPlist::array_size(std::uint64_t index) const
{
    auto array = object(index);
    if (!array || array->type != marker_array || !references_fit(array->body, array->length))
        return std::nullopt;
    return array->length;
}

std::optional<std::uint64_t> BinaryPlist::array_element(std::uint64_t index, std::uint64_t i) const
{
    auto array = object(index);
    if (!array || array->type != marker_array || i >= array->length
        || !references_fit(array->body, array->length))
        return std::nullopt;
    return reference(array->body, i);
}

std::optional<BinaryPlist::Integer> BinaryPlist::integer(std::uint64_t index) const
{
    auto found = object(index);
    // The low nibble is the exponent of the width, so 3 means 8 bytes; larger forms do not fit in
    // the 64 bits returned.
    if (!found || found->type != marker_integer || found->length > 3) return std::nullopt;
    std::size_t width = std::size_t(1) << found->length;
    if (!bytes_fit(found->body, width)) return std::nullopt;
    // Eight FF bytes give all bits set and negative true, which is -1 in two's complement; a
    // single FF is 255.
    std::uint64_t bits = be(found->body, width);
    // Only the 8-byte form is signed.
    return Integer { bits, width == 8 && (bits >> 63) != 0 };
}

std::optional<std::uint64_t> BinaryPlist::uid(std::uint64_t index) const
{
    auto found = object(index);
    if (!found || found->type != marker_uid) return std::nullopt;
    // Unlike an integer's, a UID's low nibble is the width minus one: 3 means 4 bytes.
    std::uint64_t width = found->length + 1;
    if (!is_power_width(width) || !bytes_fit(found->body, width)) return std::nullopt;
    return be(found->body, static_cast<std::size_t>(width));
}

bool BinaryPlist::leaf_is_plain(const Object& object) const
{
    switch (object.type) {
    case marker_simple:
        return object.length == 0x8 || object.length == 0x9; // false, true
    case marker_integer:
        return object.length <= 3 && bytes_fit(object.body, std::uint64_t(1) << object.length);
    case marker_real:
        return (object.length == 2 || object.length == 3)
            && bytes_fit(object.body, std::uint64_t(1) << object.length);
    case marker_date:
        return object.length == 3 && bytes_fit(object.body, 8);
    case marker_data:
    case marker_ascii:
        return bytes_fit(object.body, object.length);
    case marker_utf16: {
        // libplist refuses an empty one.
        if (object.length == 0
            || object.length > (m_table - std::min<std::uint64_t>(object.body, m_table)) / 2)
            return false;
        // Surrogates only in pairs, high then low.
        for (std::uint64_t i = 0; i < object.length; ++i) {
            auto unit = be(object.body + 2 * static_cast<std::size_t>(i), 2);
            if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                // Steps onto the low half so that the loop does not judge it again as a lone
                // surrogate; a high half at the very end fails.
                if (++i == object.length) return false;
                auto low = be(object.body + 2 * static_cast<std::size_t>(i), 2);
                if (low < 0xDC00 || low > 0xDFFF) return false;
            }
        }
        return true;
    }
    case marker_uid:
        return is_power_width(object.length + 1) && bytes_fit(object.body, object.length + 1);
    default:
        return false;
    }
}

// False does not mean the list is broken, only that it must go to the parser. The walk keeps its
// own fixed stack instead of recursing.
bool BinaryPlist::plainly_readable() const
{
    // Small lists only, walked as libplist builds them (a shared object once
    // per use) and as the shape check walks them, without allocating: any
    // larger or deeper list is left to the parser.
    constexpr std::size_t max_uses = 4096;
    // The root is at depth 0. A list that contains itself is stopped by this limit or by the one
    // on uses, so no record of visited objects is needed.
    constexpr std::size_t max_depth = 32;
    constexpr std::size_t max_pending = 256;
    struct Pending {
        std::uint64_t index;
        std::size_t depth;
    };
    std::array<Pending, max_pending> pending;
    std::size_t waiting = 0;
    pending[waiting++] = { m_root, 0 };
    std::size_t uses = 1;
    while (waiting > 0) {
        auto [index, depth] = pending[--waiting];
        auto found = object(index);
        if (!found) return false;
        // Sets take this path too, and leaf_is_plain refuses them along with unknown markers.
        if (found->type != marker_array && found->type != marker_dict) {
            if (!leaf_is_plain(*found)) return false;
            continue;
        }
        // Left before the depth test, so an empty container may sit at depth 32, where a filled
        // one is refused.
        if (found->length == 0) continue;
        bool is_dict = found->type == marker_dict;
        std::uint64_t references = is_dict ? found->length * 2 : found->length;
        if (depth + 1 > max_depth || references > max_uses || !references_fit(found->body, references))
            return false;
        uses += static_cast<std::size_t>(references);
        // Tested before anything is pushed, so the array cannot overrun. The container itself was
        // already popped and its slot counts as free.
        if (uses > max_uses || waiting + references > max_pending) return false;
        for (std::uint64_t i = 0; i < references; ++i) {
            auto child = reference(found->body, i);
            if (is_dict && i < found->length) {
                // A key is a string without NUL, read as any other leaf here.
                auto nul = key_has_nul(child);
                if (!nul || *nul) return false;
            }
            // Keys are pushed as well as values. A key running past the object area reports no NUL
            // above, and it is leaf_is_plain that refuses it when it is popped.
            pending[waiting++] = { child, depth + 1 };
        }
    }
    return true;
}

} // namespace quarnel::core
