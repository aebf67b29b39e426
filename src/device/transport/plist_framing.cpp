#include "device/transport/plist_framing.h"

#include <array>
#include <fmt/format.h>
#include <vector>

namespace quarnel::device::transport {

namespace {

std::string with_detail(std::string_view text, std::string_view detail)
{
    return fmt::format(fmt::runtime(text), detail);
}

} // namespace

Result<void> send_plist_message(DeviceStream& stream, const PlistDict& message, const FramingRules& rules)
{
    auto xml = encode_plist_xml(PlistValue(message));
    if (!xml) return fail(with_detail(rules.serialize, xml.error().text()));
    auto length = static_cast<std::uint32_t>(xml->size());
    std::array<std::byte, 4> prefix { static_cast<std::byte>(length >> 24),
        static_cast<std::byte>(length >> 16), static_cast<std::byte>(length >> 8),
        static_cast<std::byte>(length) };
    if (auto written = stream.write_all(prefix); !written)
        return fail(with_detail(rules.length_write, written.error().text()));
    if (auto written = stream.write_all(as_bytes_of(*xml)); !written)
        return fail(with_detail(rules.payload_write, written.error().text()));
    return {};
}

Result<PlistValue> receive_plist_message(DeviceStream& stream, const FramingRules& rules)
{
    std::array<std::byte, 4> prefix {};
    if (auto read = stream.read_exact(prefix); !read)
        return fail(with_detail(rules.length_read, read.error().text()));
    std::uint32_t length = (static_cast<std::uint32_t>(prefix[0]) << 24)
        | (static_cast<std::uint32_t>(prefix[1]) << 16) | (static_cast<std::uint32_t>(prefix[2]) << 8)
        | static_cast<std::uint32_t>(prefix[3]);
    if (length == 0) return fail(std::string(rules.zero_length));
    if (length > rules.max_length)
        return fail(fmt::format(fmt::runtime(rules.too_large), length, rules.max_length));
    std::vector<std::byte> payload(length);
    if (auto read = stream.read_exact(payload); !read)
        return fail(with_detail(rules.payload_read, read.error().text()));
    auto value = decode_plist(payload);
    if (!value) return fail(with_detail(rules.parse, value.error().text()));
    return std::move(*value);
}

Result<void> lockdown_send(DeviceStream& stream, const PlistDict& message)
{
    return send_plist_message(stream, message, lockdown_framing);
}

Result<PlistValue> lockdown_receive(DeviceStream& stream)
{
    return receive_plist_message(stream, lockdown_framing);
}

} // namespace quarnel::device::transport
