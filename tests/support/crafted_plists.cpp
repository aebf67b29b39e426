/*
 * Assembles property lists as raw bytes. The free functions describe a shape to
 * BinaryPlistBuilder, which collects encoded objects in a vector, and bytes() then lays them out
 * as header, objects, offset table and trailer. An object's index is its position in that vector,
 * so references to objects not yet added are predicted from the order of the add calls, and that
 * order must not change.
 */
#include "crafted_plists.h"

namespace quarnel::testing {

namespace {

void append_be(std::string& out, std::uint64_t value, int width)
{
    // Highest byte first: 0x1234 with width 2 gives 12 34.
    for (int i = width - 1; i >= 0; --i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A marker with its count: in the low nibble when below 15, else 0xF followed
// by a 4-byte integer object.
std::string marker(unsigned type, std::size_t count)
{
    std::string out;
    // A nibble of 15 is the sign for a separate count, so 15 itself already takes the long form:
    // an array of 3 starts with A3, one of 15 with AF 12 00 00 00 0F.
    if (count < 15) {
        out.push_back(static_cast<char>((type << 4) | count));
    } else {
        out.push_back(static_cast<char>((type << 4) | 0x0F));
        out.push_back(static_cast<char>(0x12));
        append_be(out, count, 4);
    }
    return out;
}

std::string references(unsigned type, const std::vector<std::uint32_t>& first,
    const std::vector<std::uint32_t>& second, std::size_t count)
{
    // The count is the number of entries, not of references: a dictionary passes its number of
    // keys, and the value references follow all the key references.
    std::string out = marker(type, count);
    for (auto ref : first)
        append_be(out, ref, 4);
    for (auto ref : second)
        append_be(out, ref, 4);
    return out;
}

} // namespace

std::string deep_xml_plist(std::size_t levels)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    // One level costs 15 bytes, 7 for the opening tag and 8 for the closing one; the 16 spare
    // bytes hold the end of the document.
    out.reserve(out.size() + levels * 15 + 16);
    for (std::size_t i = 0; i < levels; ++i)
        out += "<array>";
    for (std::size_t i = 0; i < levels; ++i)
        out += "</array>";
    return out + "</plist>\n";
}

std::string deep_binary_plist(std::size_t levels)
{
    BinaryPlistBuilder builder;
    // Written as i + 1 < levels so that 0 does not wrap round. For 3 levels, object 0 holds 1,
    // object 1 holds 2, and the empty array added last is object 2; 0 and 1 both give a single
    // empty array.
    for (std::size_t i = 0; i + 1 < levels; ++i)
        builder.add_array({ static_cast<std::uint32_t>(i + 1) });
    builder.add_array({});
    return builder.bytes();
}

std::string shared_binary_plist(std::size_t levels)
{
    BinaryPlistBuilder builder;
    // With 3 levels there are three arrays and one shared true, 4 objects in all, yet a walk from
    // the root reaches the true 8 times.
    for (std::size_t i = 0; i < levels; ++i) {
        auto next = static_cast<std::uint32_t>(i + 1);
        builder.add_array({ next, next });
    }
    builder.add_true();
    return builder.bytes();
}

std::uint32_t BinaryPlistBuilder::add(std::string object)
{
    m_objects.push_back(std::move(object));
    return static_cast<std::uint32_t>(m_objects.size() - 1);
}

std::uint32_t BinaryPlistBuilder::add_array(const std::vector<std::uint32_t>& items)
{
    return add(references(0xA, items, {}, items.size()));
}

void BinaryPlistBuilder::set_array(std::uint32_t index, const std::vector<std::uint32_t>& items)
{
    // at() throws for an index not yet added, so a cycle starts with a placeholder array that is
    // overwritten here.
    m_objects.at(index) = references(0xA, items, {}, items.size());
}

std::uint32_t BinaryPlistBuilder::add_dict(
    const std::vector<std::uint32_t>& keys, const std::vector<std::uint32_t>& values)
{
    return add(references(0xD, keys, values, keys.size()));
}

std::uint32_t BinaryPlistBuilder::add_ascii(std::string_view text)
{
    return add(marker(0x5, text.size()) + std::string(text));
}

std::uint32_t BinaryPlistBuilder::add_utf16(const std::u16string& text)
{
    // The count is in 16-bit units, not bytes or characters, so a surrogate pair counts as 2.
    std::string out = marker(0x6, text.size());
    for (char16_t unit : text)
        append_be(out, unit, 2);
    return add(out);
}

std::uint32_t BinaryPlistBuilder::add_raw(std::string object)
{
    return add(std::move(object));
}

void BinaryPlistBuilder::set_offset(std::uint32_t index, std::uint64_t offset)
{
    m_offsets[index] = offset;
}

std::uint32_t BinaryPlistBuilder::add_true()
{
    return add(std::string(1, '\x09'));
}

std::string BinaryPlistBuilder::bytes() const
{
    std::string out = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (std::size_t i = 0; i < m_objects.size(); ++i) {
        auto moved = m_offsets.find(static_cast<std::uint32_t>(i));
        // The size before the append is where the object begins, so object 0 lands at 8, just
        // after the header. A moved object is still written in its place; only its table entry
        // differs.
        offsets.push_back(moved != m_offsets.end() ? moved->second : out.size());
        out += m_objects[i];
    }
    std::uint64_t table = out.size();
    for (auto offset : offsets)
        append_be(out, offset, 8);
    // The trailer is 32 bytes: 6 unused, 2 widths and three 8-byte numbers. The widths must match
    // the 4 and 8 passed to append_be for references and offsets.
    out.append(6, '\0');
    out.push_back(8); // offset width
    out.push_back(4); // reference width
    append_be(out, m_objects.size(), 8);
    append_be(out, 0, 8); // root
    append_be(out, table, 8);
    return out;
}

std::string binary_plist_with_nul_key(NulKeyForm form)
{
    BinaryPlistBuilder builder;
    // Refers ahead to the key as object 1 and the value as object 2, so each case below must add
    // exactly one object before add_true().
    builder.add_dict({ 1 }, { 2 });
    switch (form) {
    case NulKeyForm::Utf16:
        // The explicit length keeps the NUL; without it the string would end after "Key".
        builder.add_utf16(std::u16string(u"Key\0", 4));
        break;
    case NulKeyForm::WideLength:
        // 6F announces a separate count and 14 an integer of 16 bytes, here fifteen zeros and a 1:
        // one UTF-16 unit, which is the NUL that follows.
        builder.add_raw(std::string("\x6F\x14", 2) + std::string(15, '\0') + '\x01' + std::string(2, '\0'));
        break;
    case NulKeyForm::InsideTheHeader:
        builder.add_ascii("0123456789");
        // Offset 2 is the 'l', 0x6C, a UTF-16 marker for 12 units. Its 24 bytes are the 5 left of
        // the header, the 9 of the dictionary and the first 10 of the ASCII object, which keeps
        // the read inside the list.
        builder.set_offset(1, 2);
        break;
    }
    builder.add_true();
    return builder.bytes();
}

} // namespace quarnel::testing
