/*
 * Reads a flat run of tag-length-value items into a Keybag in one forward pass. Derivation
 * parameters go straight into their fields, so a repeated tag overwrites the earlier value. Class
 * number and wrap flags wait in locals until a wrapped key arrives and joins them into one entry.
 * Unknown tags are skipped.
 */
#include "backup/crypto/keybag.h"

#include "core/bytes.h"
#include <string_view>

namespace quarnel::backup::crypto {

namespace {

using core::load_be32;

// An integer tag whose value is shorter than 4 bytes leaves the field as it was.
void read_integer(std::span<const unsigned char> value, std::uint32_t& field)
{
    if (value.size() >= 4) field = load_be32(value.data());
}

void read_integer(std::span<const unsigned char> value, std::optional<std::uint32_t>& field)
{
    if (value.size() >= 4) field = load_be32(value.data());
}

std::vector<unsigned char> bytes_of(std::span<const unsigned char> value)
{
    return { value.begin(), value.end() };
}

} // namespace

Result<Keybag> parse_keybag(std::span<const unsigned char> bytes)
{
    Keybag keybag;
    std::uint32_t current_class = 0, current_wrap = 0;
    bool class_seen = false, wrap_seen = false;
    std::size_t offset = 0;
    // `offset` never passes bytes.size(), so the unsigned subtraction cannot wrap. With 20 bytes
    // and a first item of length 4, the next header starts at 12 and exactly 8 bytes remain,
    // enough for an item with an empty value.
    while (bytes.size() - offset >= 8) {
        std::string_view tag(reinterpret_cast<const char*>(bytes.data() + offset), 4);
        std::uint32_t length = load_be32(bytes.data() + offset + 4);
        offset += 8;
        // Compared with what is left instead of being added to `offset` first, so a huge length
        // cannot overflow a sum.
        if (length > bytes.size() - offset)
            return fail_as(ErrorCode::UnlockFailed, "Bozuk KeyBag: TLV uzunluğu sınırları aşıyor");
        auto value = bytes.subspan(offset, length);
        offset += length;

        if (tag == "VERS")
            read_integer(value, keybag.version);
        else if (tag == "TYPE")
            read_integer(value, keybag.keybag_type);
        else if (tag == "UUID")
            keybag.uuid = bytes_of(value);
        else if (tag == "SALT")
            keybag.salt = bytes_of(value);
        else if (tag == "ITER")
            read_integer(value, keybag.iterations);
        else if (tag == "DPSL")
            keybag.dp_salt = bytes_of(value);
        else if (tag == "DPIC")
            read_integer(value, keybag.dp_iterations);
        else if (tag == "CLAS") {
            if (value.size() >= 4) {
                current_class = load_be32(value.data());
                class_seen = true;
            }
        } else if (tag == "WRAP") {
            if (value.size() >= 4) {
                current_wrap = load_be32(value.data());
                wrap_seen = true;
            }
        } else if (tag == "WPKY" || tag == "WKEY") {
            // Devices write the wrapped class key as "WPKY"; "WKEY" is read too.
            if (class_seen) {
                keybag.class_entries.push_back(
                    { current_class, wrap_seen ? current_wrap : 1u, bytes_of(value) });
                // Both marks drop here: a second wrapped key without a new CLAS is ignored, and
                // the next class does not inherit this WRAP.
                class_seen = false;
                wrap_seen = false;
            }
        }
    }
    return keybag;
}

} // namespace quarnel::backup::crypto
