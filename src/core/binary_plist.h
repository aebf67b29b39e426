// A binary property list read in place, without building anything: the
// objects anywhere in the data, an offset table naming where each starts,
// and a 32-byte trailer giving the widths of offsets and object references,
// the number of objects, the root and the table's place.
//
// The shape check walks it before libplist sees a list; a reader that needs
// one value of a large number of small lists (the size each backup index row
// records) looks it up here instead of having the whole tree built. Every
// read is bounded by the object area; what cannot be followed gives none.
// Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quarnel::core {

inline constexpr std::string_view binary_plist_magic = "bplist00";

class BinaryPlist {
public:
    // None when the trailer does not describe a list inside `data` (which
    // must outlive the reader).
    static std::optional<BinaryPlist> open(std::string_view data);

    std::uint64_t root() const { return m_root; }
    std::uint64_t object_count() const { return m_objects; }

    // Where an object starts, before the offset table. libplist takes an
    // offset into the header too ("bplist00" then reads as objects), so it
    // is followed here as well.
    std::optional<std::size_t> offset_of(std::uint64_t index) const;

    struct Object {
        unsigned type = 0; // the high nibble of the marker
        std::uint64_t length = 0; // element count or string length; the low nibble for other kinds
        std::size_t body = 0; // where the elements, characters or bytes begin
    };

    std::optional<Object> object_at(std::size_t offset) const;
    // The object of an index: offset_of, then object_at.
    std::optional<Object> object(std::uint64_t index) const;

    // The `i`-th object reference of a container whose references start at `body`.
    std::uint64_t reference(std::size_t body, std::uint64_t i) const
    {
        return be(body + static_cast<std::size_t>(i) * m_ref_size, m_ref_size);
    }

    // Whether `count` references starting at `body` lie inside the object area.
    bool references_fit(std::size_t body, std::uint64_t count) const
    {
        return body <= m_table && count <= (m_table - body) / m_ref_size;
    }

    // Whether the object is a string (one-byte or UTF-16) holding a NUL;
    // other kinds, and strings running out of the data, are left to libplist.
    bool string_has_nul(const Object& object) const;

    // Whether the key object holds a NUL; none when the check cannot follow
    // it. libplist reads keys by rules of its own (an offset inside the
    // header, a length field of 16 or more bytes) and aborts on a UTF-16 key
    // with a NUL unit, so a key read here differently is refused rather than
    // left to it; a key that is no string libplist refuses itself.
    std::optional<bool> key_has_nul(std::uint64_t index) const;

    // The entries of the dictionary `index` whose key is the ASCII `key`
    // (stored as a one-byte or a UTF-16 string): how many, and the value of
    // the first. None when `index` is no dictionary.
    struct DictMatch {
        std::uint64_t count = 0;
        std::uint64_t value = 0;
    };
    std::optional<DictMatch> find_in_dict(std::uint64_t index, std::string_view key) const;

    // The number of elements of the array `index`.
    std::optional<std::uint64_t> array_size(std::uint64_t index) const;

    // The element `i` of the array `index`.
    std::optional<std::uint64_t> array_element(std::uint64_t index, std::uint64_t i) const;

    // An integer of 1, 2 or 4 bytes (unsigned) or 8 (signed), with its sign.
    struct Integer {
        std::uint64_t bits = 0;
        bool negative = false;
    };
    std::optional<Integer> integer(std::uint64_t index) const;

    // A UID of 1, 2, 4 or 8 bytes.
    std::optional<std::uint64_t> uid(std::uint64_t index) const;

    // Whether this is a small list (a few thousand uses of objects at most,
    // not deeply nested) that passes the shape check and whose every object
    // reachable from the root is of a kind, and a width, that libplist reads
    // back as it stands (none of the rarer ones: null and fill markers,
    // 16-byte integers, UID widths other than 1, 2, 4 and 8, empty or broken
    // UTF-16, sets, unknown markers), each inside the object area. Such a list
    // reads the same here as through libplist; for any other, ask libplist.
    bool plainly_readable() const;

private:
    explicit BinaryPlist(std::string_view data)
        : m_data(data)
    {
    }

    std::uint64_t be(std::size_t at, std::size_t width) const
    {
        const auto* bytes = reinterpret_cast<const unsigned char*>(m_data.data() + at);
        switch (width) {
        case 1:
            return bytes[0];
        case 2:
            return std::uint64_t(bytes[0]) << 8 | bytes[1];
        default:
            break;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i)
            value = (value << 8) | static_cast<unsigned char>(m_data[at + i]);
        return value;
    }
    // Whether `count` bytes from `at` lie inside the object area.
    bool bytes_fit(std::size_t at, std::uint64_t count) const
    {
        return at <= m_table && count <= m_table - at;
    }
    bool key_is(std::uint64_t index, std::string_view key) const;
    bool leaf_is_plain(const Object& object) const;

    std::string_view m_data;
    unsigned m_offset_size = 0;
    unsigned m_ref_size = 0;
    std::uint64_t m_objects = 0;
    std::uint64_t m_root = 0;
    std::uint64_t m_table = 0;
};

} // namespace quarnel::core
