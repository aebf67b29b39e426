// Property lists as a hostile peer or a tampered backup would write them,
// built byte by byte (no plist writer makes them): nesting far deeper than any
// reader takes, binary lists whose containers share one another many times
// over or refer to themselves, NUL characters in keys and strings.
#pragma once

#include <cstddef>
#include <cstdint>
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
    // An object whose references are filled in later (for cycles).
    void set_array(std::uint32_t index, const std::vector<std::uint32_t>& items);

    std::string bytes() const;

private:
    std::uint32_t add(std::string object);
    std::vector<std::string> m_objects;
};

} // namespace quarnel::testing
