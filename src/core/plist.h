// Property-list values as plain C++ data, and their encoding.
//
// The device stack speaks property lists to usbmuxd, to lockdown and to the
// property-list services; backups keep their metadata in them (Manifest.plist,
// Info.plist, Status.plist, the keyed archives of the index's `file` column).
// This module is the one place that converts between their bytes and a value
// tree, so that nothing else holds a libplist node. Requests are written as
// XML in the standard form (XML declaration, the property-list DOCTYPE, a
// version 1.0 `plist` root); replies and files are read in XML or binary form.
// Pure functions; any thread.
#pragma once

#include "core/plist_shape.h"
#include "core/result.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace quarnel::core {

// A property-list integer. Lists carry 64-bit signed values and, in binary
// form, unsigned values up to 2^64 - 1; `bits` holds the two's complement
// pattern and `negative` tells which of the two readings applies.
struct PlistInteger {
    std::uint64_t bits = 0;
    bool negative = false;

    static PlistInteger from_unsigned(std::uint64_t value) { return { value, false }; }
    static PlistInteger from_signed(std::int64_t value)
    {
        return { static_cast<std::uint64_t>(value), value < 0 };
    }
    // The value when it lies in 0..2^64-1.
    std::optional<std::uint64_t> as_unsigned() const;
    // The value when it lies in the signed 64-bit range.
    std::optional<std::int64_t> as_signed() const;
    // Decimal text, with "-" when negative.
    std::string to_text() const;

    bool operator==(const PlistInteger&) const = default;
};

// Seconds since 2001-01-01 00:00:00 UTC, as the lists count them.
struct PlistDate {
    double seconds = 0;
    bool operator==(const PlistDate&) const = default;
};

struct PlistUid {
    std::uint64_t value = 0;
    bool operator==(const PlistUid&) const = default;
};

using PlistData = std::vector<std::byte>;

class PlistValue;
struct PlistEntry;
using PlistArray = std::vector<PlistValue>;

// A dictionary with its keys in the order they were read or added. Its
// entries hold values, which hold dictionaries: the members that touch the
// entries are defined below, once PlistEntry is complete (a vector of an
// incomplete type may be declared, but not used).
class PlistDict {
public:
    PlistDict();
    PlistDict(const PlistDict&);
    PlistDict(PlistDict&&) noexcept;
    PlistDict& operator=(const PlistDict&);
    PlistDict& operator=(PlistDict&&) noexcept;
    ~PlistDict();

    // The value of `key`, or null when the key is missing.
    const PlistValue* find(std::string_view key) const;
    PlistValue* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Replaces the value of an existing key in place, else appends.
    void set(std::string_view key, PlistValue value);
    // Adds the key only when it is missing; true when it was added.
    bool set_if_missing(std::string_view key, PlistValue value);

    const std::vector<PlistEntry>& entries() const { return m_entries; }
    std::size_t size() const;
    bool empty() const;

    bool operator==(const PlistDict&) const;

private:
    std::vector<PlistEntry> m_entries;
};

class PlistValue {
public:
    using Storage = std::variant<std::string, PlistInteger, bool, double, PlistData, PlistDate, PlistUid,
        PlistArray, PlistDict>;

    PlistValue()
        : m_value(std::string())
    {
    }
    PlistValue(std::string value)
        : m_value(std::move(value))
    {
    }
    PlistValue(const char* value)
        : m_value(std::string(value))
    {
    }
    PlistValue(std::string_view value)
        : m_value(std::string(value))
    {
    }
    PlistValue(PlistInteger value)
        : m_value(value)
    {
    }
    PlistValue(bool value)
        : m_value(value)
    {
    }
    PlistValue(double value)
        : m_value(value)
    {
    }
    PlistValue(PlistData value)
        : m_value(std::move(value))
    {
    }
    PlistValue(PlistDate value)
        : m_value(value)
    {
    }
    PlistValue(PlistUid value)
        : m_value(value)
    {
    }
    PlistValue(PlistArray value)
        : m_value(std::move(value))
    {
    }
    PlistValue(PlistDict value)
        : m_value(std::move(value))
    {
    }
    // Integers of every width become PlistInteger, never bool.
    template<typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) PlistValue(T value)
        : m_value(std::is_signed_v<T> ? PlistInteger::from_signed(static_cast<std::int64_t>(value))
                                      : PlistInteger::from_unsigned(static_cast<std::uint64_t>(value)))
    {
    }

    // Each accessor gives the value when it has that type, else null.
    const std::string* as_string() const { return std::get_if<std::string>(&m_value); }
    const PlistInteger* as_integer() const { return std::get_if<PlistInteger>(&m_value); }
    const bool* as_bool() const { return std::get_if<bool>(&m_value); }
    const double* as_real() const { return std::get_if<double>(&m_value); }
    const PlistData* as_data() const { return std::get_if<PlistData>(&m_value); }
    const PlistDate* as_date() const { return std::get_if<PlistDate>(&m_value); }
    const PlistArray* as_array() const { return std::get_if<PlistArray>(&m_value); }
    const PlistDict* as_dict() const { return std::get_if<PlistDict>(&m_value); }
    PlistData* as_data() { return std::get_if<PlistData>(&m_value); }
    PlistDict* as_dict() { return std::get_if<PlistDict>(&m_value); }

    const Storage& storage() const { return m_value; }
    bool operator==(const PlistValue&) const = default;

private:
    Storage m_value;
};

struct PlistEntry {
    std::string key;
    PlistValue value;
    bool operator==(const PlistEntry&) const = default;
};

inline PlistDict::PlistDict() = default;
inline PlistDict::PlistDict(const PlistDict&) = default;
inline PlistDict::PlistDict(PlistDict&&) noexcept = default;
inline PlistDict& PlistDict::operator=(const PlistDict&) = default;
inline PlistDict& PlistDict::operator=(PlistDict&&) noexcept = default;
inline PlistDict::~PlistDict() = default;
inline std::size_t PlistDict::size() const
{
    return m_entries.size();
}
inline bool PlistDict::empty() const
{
    return m_entries.empty();
}

// The XML form of a value in the standard layout. Failure: "property list
// string holds a NUL character" / "property list key holds a NUL character"
// (libplist would cut the text short), or the encoder's own text.
Result<std::string> encode_plist_xml(const PlistValue& value);
// The binary ("bplist00") form; tests build device answers with it.
Result<std::vector<std::byte>> encode_plist_binary(const PlistValue& value);

// Parses XML or binary (the data begins with "bplist00") property-list bytes,
// after the shape check of core/plist_shape.h (depth, object count, NUL in
// keys). Failure: "not a valid XML property list", "not a valid binary
// property list" or the check's text (a string or key holding a NUL among
// them); callers put it inside their own texts.
Result<PlistValue> decode_plist(std::span<const std::byte> bytes);
Result<PlistValue> decode_plist(std::string_view bytes);

// A property list from the bytes of a backup file, whatever its root. A NUL
// inside a string is let through: backup readers never read such a string.
// Fails with "not a property list" or the shape check's text (too deep, too
// many objects, a NUL in a key).
Result<PlistValue> parse_property_list(std::span<const unsigned char> bytes);
Result<PlistValue> parse_property_list(std::string_view bytes);

// A keyed archive: a dictionary holding "$objects" (an array) and "$top" (a
// dictionary of UID references into it; an archive without one has no top), as the device writes the metadata
// of backed-up files and many of its app databases' blobs. References are
// followed one step at a time, so a cycle in the archive costs nothing.
class KeyedArchive {
public:
    // The archive held in `root`; none when `root` is no dictionary with an
    // "$objects" array.
    // The archive refers into `root`, which must outlive it.
    static std::optional<KeyedArchive> of(const PlistValue& root);

    // The object a "$top" key refers to ("root" for the archived object).
    const PlistValue* top(std::string_view key = "root") const;
    // The object a UID refers to; any other value is itself. Null for a UID
    // past the end of "$objects".
    const PlistValue* resolve(const PlistValue& value) const;
    // The resolved value of `key` in a dictionary object; null when missing.
    const PlistValue* field(const PlistValue& object, std::string_view key) const;
    // The bytes of an archived data object: plain data, or a dictionary's
    // "NS.data" (resolved). Null when the object holds none.
    const PlistData* data(const PlistValue& object) const;
    // An archived dictionary ("NS.keys" and "NS.objects", both resolved) as a
    // plain one; keys that are no strings are skipped. None when the object is
    // no archived dictionary.
    std::optional<PlistDict> dictionary(const PlistValue& object) const;
    // The objects of an archived array ("NS.objects", resolved); none when the
    // object is no archived array.
    std::optional<std::vector<const PlistValue*>> array(const PlistValue& object) const;

    const PlistArray& objects() const { return *m_objects; }

private:
    KeyedArchive(const PlistArray& objects, const PlistDict* top)
        : m_objects(&objects)
        , m_top(top)
    {
    }

    const PlistArray* m_objects;
    const PlistDict* m_top;
};

// Small accessors for readers of dictionaries: the value of `key` when it has
// the type, else none.
const std::string* dict_string(const PlistValue& dict, std::string_view key);
const PlistData* dict_data(const PlistValue& dict, std::string_view key);
const PlistDict* dict_dict(const PlistValue& dict, std::string_view key);
// True only when the key holds the boolean true.
bool dict_is_true(const PlistValue& dict, std::string_view key);

// The shortest decimal text that reads back as the same number, without
// exponent and without a trailing ".0" (100.0 gives "100").
std::string real_to_text(double value);

std::span<const std::byte> as_bytes_of(std::string_view text);
std::string_view as_text_of(std::span<const std::byte> bytes);

} // namespace quarnel::core
