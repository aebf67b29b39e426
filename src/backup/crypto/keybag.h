// The backup keybag ("BackupKeyBag" of Manifest.plist): a flat sequence of
// tag-length-value items holding the derivation parameters of the password
// key and the wrapped class keys. Pure parsing; any thread.
#pragma once

#include "core/result.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quarnel::backup::crypto {

// One wrapped class key, in keybag order.
struct KeybagClassKey {
    std::uint32_t protection_class = 0;
    std::uint32_t wrap_flags = 1; // 1 when the keybag gave none; kept, not used
    std::vector<unsigned char> wrapped_key; // a usable one has 40 bytes
};

struct Keybag {
    std::uint32_t version = 0;
    std::uint32_t keybag_type = 0;
    std::optional<std::vector<unsigned char>> uuid; // the last UUID item
    std::optional<std::vector<unsigned char>> salt; // SHA-1 stage
    std::optional<std::uint32_t> iterations; // SHA-1 stage
    std::optional<std::vector<unsigned char>> dp_salt; // SHA-256 stage
    std::optional<std::uint32_t> dp_iterations; // SHA-256 stage
    std::vector<KeybagClassKey> class_entries;
};

// Items are an ASCII tag of 4 bytes, a big-endian 32-bit length and the
// value; integers are the first 4 value bytes, big-endian. The wrapped class
// key is read from "WPKY" (what devices write) and from "WKEY"; it makes an
// entry only when a "CLAS" item came since the previous entry, and takes the
// latest "WRAP" when one came since then (the header's counts for the first
// entry), else 1. 1 to 7 trailing bytes are ignored.
// Fails only with "Bozuk KeyBag: TLV uzunluğu sınırları aşıyor" (an item whose
// value runs past the end).
Result<Keybag> parse_keybag(std::span<const unsigned char> bytes);

} // namespace quarnel::backup::crypto
