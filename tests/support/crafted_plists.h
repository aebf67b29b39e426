// Property lists as a hostile peer or a tampered backup would write them,
// built byte by byte (no plist writer makes them): nesting far deeper than any
// reader takes, binary lists whose containers share one another many times
// over or refer to themselves, NUL characters in keys and strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::testing {

// An XML list of `levels` arrays nested in one another, the innermost empty
// (so its deepest value sits at depth levels - 1).
std::string deep_xml_plist(std::size_t levels);

// The same nesting in binary form.
std::string deep_binary_plist(std::size_t levels);

// A binary list of `levels` arrays each holding the next one twice: a few
// hundred bytes that expand to 2^levels objects when copied out as a tree.
std::string shared_binary_plist(std::size_t levels);

// A binary list written object by object. References are 4 bytes, offsets 8;
// object 0 is the root.
class BinaryPlistBuilder {
public:
    // Each returns the new object's index.
    std::uint32_t add_array(const std::vector<std::uint32_t>& items);
    std::uint32_t add_dict(const std::vector<std::uint32_t>& keys, const std::vector<std::uint32_t>& values);
    std::uint32_t add_ascii(std::string_view text);
    std::uint32_t add_utf16(const std::u16string& text);
    std::uint32_t add_true();
    // An object given byte for byte (its marker included).
    std::uint32_t add_raw(std::string object);
    // The offset table names `offset` for the object instead of where it was
    // written (inside the header, say).
    void set_offset(std::uint32_t index, std::uint64_t offset);
    // An object whose references are filled in later (for cycles).
    void set_array(std::uint32_t index, const std::vector<std::uint32_t>& items);

    std::string bytes() const;

private:
    std::uint32_t add(std::string object);
    std::vector<std::string> m_objects;
    std::map<std::uint32_t, std::uint64_t> m_offsets;
};

// A binary dictionary whose one key holds a NUL (mapping to true), in the
// forms on which libplist's key accessor aborts the process: a UTF-16 key, the
// same with its length in a 16-byte field (libplist reads the last eight),
// and a key whose offset points into the header, where the 'l' of
// "bplist00" reads as a UTF-16 string running into the dictionary's zero
// reference bytes.
enum class NulKeyForm : std::uint8_t { Utf16, WideLength, InsideTheHeader };
std::string binary_plist_with_nul_key(NulKeyForm form);

} // namespace quarnel::testing
