/*
 * Frames property lists on a device stream, with the caller's rules supplying the size cap and the
 * wording of each failure. Sending encodes the whole message before writing its length and body;
 * receiving reads the length, then passes it to the body reader, which checks it, collects the
 * bytes and decodes them. The lockdown pair at the end only fixes the rules.
 */
#include "device/transport/plist_framing.h"

#include "core/bytes.h"
#include <array>
#include <fmt/format.h>
#include <vector>

namespace quarnel::device::transport {

namespace {

// The failure told in the profile's words, its kind kept (a time-out stays
// one up to the page).
CommandError with_detail(std::string_view text, const CommandError& error)
{
    // The template is known only at run time, hence fmt::runtime. A bare "{}" yields the
    // underlying text unchanged.
    return error.retold(fmt::format(fmt::runtime(text), error.text()));
}

} // namespace

Result<void> send_plist_message(
    DeviceStream& stream, const core::PlistDict& message, const FramingRules& rules)
{
    auto xml = core::encode_plist_xml(core::PlistValue(message));
    // Nothing has been written yet, so an encoding failure leaves the stream as it was.
    if (!xml) return fail(with_detail(rules.serialize, xml.error()));
    auto length = static_cast<std::uint32_t>(xml->size());
    // Most significant byte first: a length of 300 (0x12C) is sent as 00 00 01 2C.
    std::array<std::byte, 4> prefix { static_cast<std::byte>(length >> 24),
        static_cast<std::byte>(length >> 16), static_cast<std::byte>(length >> 8),
        static_cast<std::byte>(length) };
    if (auto written = stream.write_all(prefix); !written)
        return fail(with_detail(rules.length_write, written.error()));
    // A failure here comes after the length went out, so the peer may be left waiting for the rest
    // and the stream cannot start a new message.
    if (auto written = stream.write_all(core::as_bytes_of(*xml)); !written)
        return fail(with_detail(rules.payload_write, written.error()));
    return {};
}

Result<core::PlistValue> receive_plist_message(DeviceStream& stream, const FramingRules& rules)
{
    std::array<std::byte, 4> prefix {};
    if (auto read = stream.read_exact(prefix); !read)
        return fail(with_detail(rules.length_read, read.error()));
    return receive_plist_body(stream, core::load_be32(prefix.data()), rules);
}

Result<core::PlistValue> receive_plist_body(
    DeviceStream& stream, std::uint32_t length, const FramingRules& rules)
{
    if (length == 0) return fail(std::string(rules.zero_length));
    // A length equal to the cap passes. Both numbers are offered to the text, and fmt ignores them
    // when it has no placeholders, as in the plain profile. The announced body stays unread, so
    // the stream is no longer at a message boundary.
    if (length > rules.max_length)
        return fail(fmt::format(fmt::runtime(rules.too_large), length, rules.max_length));
    // Grown as the bytes arrive: a length within the cap still promises
    // nothing, and a peer that announces 20 MiB and goes quiet must not cost them.
    std::vector<std::byte> payload;
    if (auto read = stream.read_growing(payload, length); !read)
        return fail(with_detail(rules.payload_read, read.error()));
    // The full body has been consumed by now, so a parse failure still leaves the stream at the
    // next length.
    auto value = core::decode_plist(payload);
    if (!value) return fail(with_detail(rules.parse, value.error()));
    return std::move(*value);
}

Result<void> lockdown_send(DeviceStream& stream, const core::PlistDict& message)
{
    return send_plist_message(stream, message, lockdown_framing);
}

Result<core::PlistValue> lockdown_receive(DeviceStream& stream)
{
    return receive_plist_message(stream, lockdown_framing);
}

} // namespace quarnel::device::transport
