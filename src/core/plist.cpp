/*
 * Converts property lists between bytes and PlistValue trees, with libplist reading and writing
 * both formats. Decoding checks size and shape first, lets libplist build its tree, and has
 * from_node() copy that tree into values; encoding goes the other way, through to_node() and one
 * of the two writers. Where libplist's accessors lose something, such as the sign of a large
 * integer or the exact seconds of a date, helpers go through its serialised form instead.
 * KeyedArchive and the dict_ functions read the finished values and report what is absent as null,
 * none or false.
 */
#include "core/plist.h"

#include "core/ascii_text.h"
#include "core/bytes.h"
#include "core/handles.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <limits>
#include <memory>
#include <plist/plist.h>

namespace quarnel::core {

namespace {

// Deeper trees never reach the conversion: the shape check refuses them first.
constexpr int max_depth = static_cast<int>(core::max_plist_depth);

// libplist 2.2 keeps integers as 64 bits plus a width flag that it does not
// publish: values read as signed carry width 8, unsigned values above the
// signed range width 16. Its XML writer prints the two apart, so for the rare
// value with the top bit set the sign is read back from that text.
bool integer_node_is_negative(plist_t node, std::uint64_t bits)
{
    // Without the top bit the value cannot be negative, so the costly text is left for the
    // ambiguous half: 64 set bits are either -1 or 18446744073709551615.
    if (bits <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(node, &xml, &length);
    if (!xml) return false;
    std::string_view text(xml, length);
    bool negative = text.find("<integer>-") != std::string_view::npos;
    plist_to_xml_free(xml);
    return negative;
}

// libplist keeps a date as the binary format's double of seconds but hands
// out only whole seconds and truncated microseconds, which turns .123 into
// .122999; serialising the node gives the double back exactly.
double date_seconds(plist_t node)
{
    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(node, &bytes, &length);
    // Takes over libplist's buffer, so that both returns below free it.
    std::unique_ptr<char, CFree<plist_to_bin_free>> owned(bytes);
    // "bplist00", then the date object: marker 0x33 and a big-endian double.
    if (bytes && length >= 17 && std::memcmp(bytes, "bplist00", 8) == 0
        && static_cast<unsigned char>(bytes[8]) == 0x33)
        return std::bit_cast<double>(load_be64(bytes + 9));
    // Fallback when the serialised form is not a lone date in the expected place; the result is
    // then only as fine as microseconds.
    std::int32_t seconds = 0, microseconds = 0;
    plist_get_date_val(node, &seconds, &microseconds);
    return static_cast<double>(seconds) + microseconds / 1e6;
}

Result<PlistValue> from_node(plist_t node, int depth)
{
    // The root is at depth 0 and each array or dictionary adds one, so a value at max_depth itself
    // still passes.
    if (depth > max_depth) return fail("property list nested too deeply");
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        std::uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return PlistValue(value != 0);
    }
    case PLIST_UINT: {
        std::uint64_t bits = 0;
        plist_get_uint_val(node, &bits);
        return PlistValue(PlistInteger { bits, integer_node_is_negative(node, bits) });
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return PlistValue(value);
    }
    case PLIST_STRING: {
        // Read with its length: libplist's copying accessor aborts the
        // process on a string holding a NUL (refused by the shape check).
        std::uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        return PlistValue(text ? std::string(text, static_cast<std::size_t>(length)) : std::string());
    }
    case PLIST_DATA: {
        std::uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        const auto* first = reinterpret_cast<const std::byte*>(bytes);
        // The length counts only when there is a pointer; a null one gives empty data.
        return PlistValue(PlistData(first, first + (bytes ? length : 0)));
    }
    case PLIST_DATE:
        return PlistValue(PlistDate { date_seconds(node) });
    case PLIST_UID: {
        std::uint64_t value = 0;
        plist_get_uid_val(node, &value);
        return PlistValue(PlistUid { value });
    }
    case PLIST_ARRAY: {
        PlistArray items;
        std::uint32_t count = plist_array_get_size(node);
        items.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i)
            items.push_back(QZ_TRY(from_node(plist_array_get_item(node, i), depth + 1)));
        return PlistValue(std::move(items));
    }
    case PLIST_DICT: {
        PlistDict dict;
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        if (!iter) return PlistValue(std::move(dict));
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            // The key comes back as an allocated copy that must be freed here, while the item
            // still belongs to the tree. A null item marks the end.
            plist_dict_next_item(node, iter, &key, &item);
            if (!item) {
                std::free(key);
                break;
            }
            std::string name = key ? std::string(key) : std::string();
            std::free(key);
            // Handled by hand rather than with QZ_TRY, because the iterator must be freed before
            // an error leaves the function.
            auto value = from_node(item, depth + 1);
            if (!value) {
                std::free(iter);
                return std::unexpected(std::move(value).error());
            }
            dict.set(name, std::move(*value));
        }
        std::free(iter);
        return PlistValue(std::move(dict));
    }
    case PLIST_KEY:
    case PLIST_NONE:
        break;
    }
    return fail("unsupported property-list node");
}

Result<core::Plist> to_node(const PlistValue& value, int depth);

Result<core::Plist> negative_integer_node(const PlistInteger& integer)
{
    // plist_new_uint would mark the value unsigned; the XML reader marks it signed.
    std::string xml = fmt::format("<plist version=\"1.0\"><integer>{}</integer></plist>", integer.to_text());
    plist_t node = nullptr;
    plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &node);
    core::Plist owner(node);
    if (!owner) return fail("cannot encode a negative integer");
    return owner;
}

// libplist takes a date as 32-bit seconds and microseconds. One it cannot
// take so (a distant date from a file, NaN) is read from a one-object binary
// list holding its double, which keeps it exactly.
Result<core::Plist> date_node(double seconds)
{
    // Rounding down keeps the microseconds from being negative: -1.25 becomes -2 seconds and
    // 750000 microseconds. NaN fails both comparisons and so takes the binary path, without a cast
    // to an integer.
    double whole = std::floor(seconds);
    if (whole >= std::numeric_limits<std::int32_t>::min()
        && whole <= std::numeric_limits<std::int32_t>::max())
        return core::Plist(plist_new_date(static_cast<std::int32_t>(whole),
            static_cast<std::int32_t>(std::lround((seconds - whole) * 1e6))));
    // "bplist00", the date object (marker 0x33, big-endian double), a
    // one-byte offset table, and the trailer: widths 1 and 1, one object,
    // root 0, table at 17.
    std::array<char, 50> bytes {};
    // The array starts as zeros, so only the other bytes are written. The header and the object
    // take 8 + 1 + 8 = 17 bytes, the offset table is byte 17, and the 32-byte trailer fills bytes
    // 18 to 49.
    std::memcpy(bytes.data(), "bplist00", 8);
    bytes[8] = '\x33';
    auto bits = std::bit_cast<std::uint64_t>(seconds);
    for (int i = 0; i < 8; ++i)
        bytes[9 + i] = static_cast<char>(bits >> (56 - 8 * i));
    // The one entry of the offset table: the date object starts at byte 8.
    bytes[17] = 8;
    // The trailer's numbers are big-endian, so a small one sits in the last byte of its field: the
    // widths at 6 and 7, the object count at 15 and the table's offset at 31. The root index,
    // bytes 16 to 23, stays zero.
    bytes[18 + 6] = 1;
    bytes[18 + 7] = 1;
    bytes[18 + 15] = 1;
    bytes[18 + 31] = 17;
    plist_t node = nullptr;
    plist_from_bin(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &node);
    core::Plist owner(node);
    if (!owner) return fail("cannot encode a date");
    return owner;
}

Result<core::Plist> to_node(const PlistValue& value, int depth)
{
    if (depth > max_depth) return fail("property list nested too deeply");
    const auto& storage = value.storage();
    // libplist takes C strings: a text with a NUL would be cut short, and a
    // request would name something else than asked (another device's UDID).
    if (auto* text = std::get_if<std::string>(&storage)) {
        if (holds_nul(*text)) return fail("property list string holds a NUL character");
        return core::Plist(plist_new_string(text->c_str()));
    }
    if (auto* integer = std::get_if<PlistInteger>(&storage)) {
        // Negative values take the XML route so that the node carries the signed mark, which
        // integer_node_is_negative() relies on when it reads one back.
        if (integer->negative) return negative_integer_node(*integer);
        return core::Plist(plist_new_uint(integer->bits));
    }
    if (auto* flag = std::get_if<bool>(&storage)) return core::Plist(plist_new_bool(*flag ? 1 : 0));
    if (auto* real = std::get_if<double>(&storage)) return core::Plist(plist_new_real(*real));
    if (auto* data = std::get_if<PlistData>(&storage))
        return core::Plist(plist_new_data(reinterpret_cast<const char*>(data->data()), data->size()));
    if (auto* date = std::get_if<PlistDate>(&storage)) return date_node(date->seconds);
    if (auto* uid = std::get_if<PlistUid>(&storage)) return core::Plist(plist_new_uid(uid->value));
    if (auto* array = std::get_if<PlistArray>(&storage)) {
        core::Plist node(plist_new_array());
        for (const auto& item : *array) {
            // If a child fails, `node` still owns the part built so far and frees it on the way
            // out.
            core::Plist child = QZ_TRY(to_node(item, depth + 1));
            // The parent takes the child over, hence release(): with two owners the child would be
            // freed twice.
            plist_array_append_item(node.get(), child.release());
        }
        return node;
    }
    // What is left must be a dictionary. A new kind of value needs its own branch above, or
    // std::get throws std::bad_variant_access here.
    const auto& dict = std::get<PlistDict>(storage);
    core::Plist node(plist_new_dict());
    for (const auto& entry : dict.entries()) {
        if (holds_nul(entry.key)) return fail("property list key holds a NUL character");
        core::Plist child = QZ_TRY(to_node(entry.value, depth + 1));
        plist_dict_set_item(node.get(), entry.key.c_str(), child.release());
    }
    return node;
}

// libplist's tree of bytes that passed the shape check; null when it cannot read them.
Plist parse_checked(const char* data, std::uint32_t length, bool binary)
{
    // Stays null when the parser fails, and also for empty text, which is not passed to the XML
    // reader; callers test the owner for it.
    plist_t node = nullptr;
    if (binary)
        plist_from_bin(data, length, &node);
    else if (length > 0)
        plist_from_xml(data, length, &node);
    return Plist(node);
}

} // namespace

std::optional<std::uint64_t> PlistInteger::as_unsigned() const
{
    if (negative) return std::nullopt;
    return bits;
}

std::optional<std::int64_t> PlistInteger::as_signed() const
{
    // A positive value above the signed range has no signed form: 9223372036854775808 gives none.
    // With `negative` set, the same bits are the smallest signed number and pass.
    if (!negative && bits > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return static_cast<std::int64_t>(bits);
}

std::string PlistInteger::to_text() const
{
    // `bits` holds a negative number in two's complement, so the cast brings the sign back: 64 set
    // bits print as "-1".
    if (negative) return fmt::format("{}", static_cast<std::int64_t>(bits));
    return fmt::format("{}", bits);
}

const PlistValue* PlistDict::find(std::string_view key) const
{
    // A linear search, which keeps the entries in insertion order. The result points into
    // m_entries, so do not rely on it after a set() that adds a key.
    for (const auto& entry : m_entries)
        if (entry.key == key) return &entry.value;
    return nullptr;
}

PlistValue* PlistDict::find(std::string_view key)
{
    for (auto& entry : m_entries)
        if (entry.key == key) return &entry.value;
    return nullptr;
}

void PlistDict::set(std::string_view key, PlistValue value)
{
    for (auto& entry : m_entries) {
        if (entry.key == key) {
            // A known key keeps its place and only its value changes, so keys stay unique and the
            // order stays that of first insertion.
            entry.value = std::move(value);
            return;
        }
    }
    m_entries.push_back(PlistEntry { std::string(key), std::move(value) });
}

bool PlistDict::set_if_missing(std::string_view key, PlistValue value)
{
    // An existing value wins, and the one passed in is dropped.
    if (contains(key)) return false;
    m_entries.push_back(PlistEntry { std::string(key), std::move(value) });
    return true;
}

bool PlistDict::operator==(const PlistDict& other) const
{
    // Order counts: the same keys and values inserted in another order compare unequal.
    return m_entries == other.m_entries;
}

Result<std::string> encode_plist_xml(const PlistValue& value)
{
    core::Plist node = QZ_TRY(to_node(value, 0));
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(node.get(), &xml, &length);
    if (!xml) return fail("the XML writer produced nothing");
    // Copied with its length before libplist's buffer is released.
    std::string text(xml, length);
    plist_to_xml_free(xml);
    return text;
}

Result<std::vector<std::byte>> encode_plist_binary(const PlistValue& value)
{
    core::Plist node = QZ_TRY(to_node(value, 0));
    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(node.get(), &bytes, &length);
    if (!bytes) return fail("the binary writer produced nothing");
    const auto* first = reinterpret_cast<const std::byte*>(bytes);
    std::vector<std::byte> out(first, first + length);
    plist_to_bin_free(bytes);
    return out;
}

Result<PlistValue> decode_plist(std::span<const std::byte> bytes)
{
    // libplist takes 32-bit lengths. Without this check the cast below would wrap, and an input of
    // 2^32 + 5 bytes would be read as 5.
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) return fail("property list too large");
    const char* data = reinterpret_cast<const char*>(bytes.data());
    auto length = static_cast<std::uint32_t>(bytes.size());
    // The length test comes first, so that memcmp does not read past a short input.
    bool binary = length >= 8 && std::memcmp(data, "bplist00", 8) == 0;
    const char* malformed = binary ? "not a valid binary property list" : "not a valid XML property list";
    if (auto shape = check_plist_shape(std::string_view(data, length), NulInStrings::Refuse); !shape)
        return fail(shape.error() == PlistShapeFault::Malformed ? std::string(malformed)
                                                                : plist_shape_text(shape.error()));
    auto owner = parse_checked(data, length, binary);
    if (!owner) return fail(malformed);
    return from_node(owner.get(), 0);
}

Result<PlistValue> decode_plist(std::string_view bytes)
{
    return decode_plist(as_bytes_of(bytes));
}

std::string real_to_text(double value)
{
    // Large enough for fixed notation at both ends of the range: the largest double has 309 digits
    // before the point, and the smallest, 5e-324, takes 326 characters.
    char buffer[400];
    // With no precision given, to_chars writes the fewest digits that read back as the same
    // double, and the fixed format rules out an exponent: 0.5 gives "0.5" and 1e21 gives a 1 with
    // 21 zeros.
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (error != std::errc()) return fmt::format("{}", value);
    return std::string(buffer, end);
}

std::span<const std::byte> as_bytes_of(std::string_view text)
{
    // A view, not a copy: the text must outlive the span.
    return { reinterpret_cast<const std::byte*>(text.data()), text.size() };
}

std::string_view as_text_of(std::span<const std::byte> bytes)
{
    return { reinterpret_cast<const char*>(bytes.data()), bytes.size() };
}

Result<PlistValue> parse_property_list(std::span<const unsigned char> bytes)
{
    if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max())
        return fail("not a property list");
    const char* data = reinterpret_cast<const char*>(bytes.data());
    auto length = static_cast<std::uint32_t>(bytes.size());
    // Unlike decode_plist(), this asks the shape check to allow NULs in strings. from_node() keeps
    // them, since it reads strings by length, but to_node() refuses such a value, so it cannot be
    // encoded again.
    if (auto shape = check_plist_shape(std::string_view(data, length), NulInStrings::Allow); !shape)
        return fail(plist_shape_text(shape.error()));
    auto owner = parse_checked(data, length, length >= 8 && std::memcmp(data, "bplist00", 8) == 0);
    if (!owner) return fail("not a property list");
    return from_node(owner.get(), 0);
}

Result<PlistValue> parse_property_list(std::string_view bytes)
{
    return parse_property_list(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

std::optional<KeyedArchive> KeyedArchive::of(const PlistValue& root)
{
    const auto* dict = root.as_dict();
    if (!dict) return std::nullopt;
    const auto* objects = dict->find("$objects");
    const auto* top = dict->find("$top");
    if (!objects || !objects->as_array()) return std::nullopt;
    // A missing "$top", or one that is not a dictionary, still gives an archive, whose top() then
    // finds nothing. "$top" is handed on as a pointer into `root`, so keep `root` alive while the
    // archive is used.
    return KeyedArchive(*objects->as_array(), top ? top->as_dict() : nullptr);
}

const PlistValue* KeyedArchive::resolve(const PlistValue& value) const
{
    const auto* uid = std::get_if<PlistUid>(&value.storage());
    // A value that is not a reference is its own result, so the pointer may lead to the caller's
    // object and not into the archive.
    if (!uid) return &value;
    // References are indexes into "$objects": with three objects, 2 is the last valid one and 3
    // gives null.
    if (uid->value >= m_objects->size()) return nullptr;
    // Follows one reference only. The usual "$null" entry comes back as the string it is, not as a
    // null pointer.
    return &(*m_objects)[static_cast<std::size_t>(uid->value)];
}

const PlistValue* KeyedArchive::top(std::string_view key) const
{
    const auto* reference = m_top ? m_top->find(key) : nullptr;
    return reference ? resolve(*reference) : nullptr;
}

const PlistValue* KeyedArchive::field(const PlistValue& object, std::string_view key) const
{
    const auto* dict = object.as_dict();
    if (!dict) return nullptr;
    const auto* value = dict->find(key);
    return value ? resolve(*value) : nullptr;
}

const PlistData* KeyedArchive::data(const PlistValue& object) const
{
    // Data may be stored bare or wrapped in an object with an "NS.data" field; both are accepted.
    if (const auto* bytes = object.as_data()) return bytes;
    const auto* inner = field(object, "NS.data");
    return inner ? inner->as_data() : nullptr;
}

std::optional<PlistDict> KeyedArchive::dictionary(const PlistValue& object) const
{
    const auto* keys = field(object, "NS.keys");
    const auto* values = field(object, "NS.objects");
    if (!keys || !values || !keys->as_array() || !values->as_array()) return std::nullopt;
    const auto& key_list = *keys->as_array();
    const auto& value_list = *values->as_array();
    PlistDict out;
    // Keys and values are paired by position, and the shorter list ends the walk.
    for (std::size_t i = 0; i < key_list.size() && i < value_list.size(); ++i) {
        const auto* key = resolve(key_list[i]);
        const auto* value = resolve(value_list[i]);
        // A pair is skipped when its key is not a string or when either reference leads nowhere;
        // the rest are still returned.
        if (!key || !key->as_string() || !value) continue;
        // The value is copied, but references nested inside it stay references and need resolve()
        // again. If a key repeats, the later value wins.
        out.set(*key->as_string(), *value);
    }
    return out;
}

std::optional<std::vector<const PlistValue*>> KeyedArchive::array(const PlistValue& object) const
{
    // A dictionary has "NS.objects" too, so "NS.keys" is what tells it apart and keeps its values
    // from passing for an array.
    if (field(object, "NS.keys")) return std::nullopt;
    const auto* values = field(object, "NS.objects");
    if (!values || !values->as_array()) return std::nullopt;
    // Items whose reference leads nowhere are left out, so positions here can differ from those in
    // "NS.objects".
    std::vector<const PlistValue*> out;
    for (const auto& item : *values->as_array())
        if (const auto* value = resolve(item)) out.push_back(value);
    return out;
}

namespace {

const PlistValue* dict_item(const PlistValue& dict, std::string_view key)
{
    // Null both when `dict` is not a dictionary and when the key is missing, so the functions
    // below need a single test.
    const auto* map = dict.as_dict();
    return map ? map->find(key) : nullptr;
}

} // namespace

const std::string* dict_string(const PlistValue& dict, std::string_view key)
{
    const auto* value = dict_item(dict, key);
    return value ? value->as_string() : nullptr;
}

const PlistData* dict_data(const PlistValue& dict, std::string_view key)
{
    const auto* value = dict_item(dict, key);
    return value ? value->as_data() : nullptr;
}

const PlistDict* dict_dict(const PlistValue& dict, std::string_view key)
{
    const auto* value = dict_item(dict, key);
    return value ? value->as_dict() : nullptr;
}

bool dict_is_true(const PlistValue& dict, std::string_view key)
{
    const auto* value = dict_item(dict, key);
    const auto* flag = value ? value->as_bool() : nullptr;
    // A missing key and a value that is not a boolean both count as false.
    return flag && *flag;
}

} // namespace quarnel::core
