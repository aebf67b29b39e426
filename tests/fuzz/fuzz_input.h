// What the fuzz targets share: views of libFuzzer's bytes, a splitter for
// targets that take several texts, and a device stream that replays the bytes
// as what a peer sent.
#pragma once

#include "device/transport/device_stream.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace quarnel::fuzz {

inline std::span<const std::byte> bytes_of(const std::uint8_t* data, std::size_t size)
{
    return { reinterpret_cast<const std::byte*>(data), size };
}

inline std::string_view text_of(const std::uint8_t* data, std::size_t size)
{
    return { reinterpret_cast<const char*>(data), size };
}

// Cuts the input into pieces at each NUL byte; past the last piece, empty ones.
class Pieces {
public:
    explicit Pieces(std::string_view text)
        : m_rest(text)
    {
    }
    std::string_view next()
    {
        std::size_t end = m_rest.find('\0');
        std::string_view piece = m_rest.substr(0, end);
        m_rest = end == std::string_view::npos ? std::string_view() : m_rest.substr(end + 1);
        return piece;
    }

private:
    std::string_view m_rest;
};

// The peer's side of a connection: reads give the input's bytes in turn and
// then the end of the stream; writes are accepted and dropped.
class ReplayTransport final : public device::transport::detail::StreamTransport {
public:
    explicit ReplayTransport(std::span<const std::byte> input)
        : m_rest(input)
        , m_socket(device::transport::UnixSocket::adopt(
              core::UniqueFd(::open("/dev/null", O_RDWR | O_CLOEXEC)), std::chrono::milliseconds(100)))
    {
    }
    bool is_tls() const override { return false; }
    device::transport::UnixSocket& socket() override { return m_socket; }
    Result<std::size_t> read_some(std::span<std::byte> buffer, device::transport::Deadline) override
    {
        std::size_t count = std::min(buffer.size(), m_rest.size());
        std::copy_n(m_rest.begin(), count, buffer.begin());
        m_rest = m_rest.subspan(count);
        return count;
    }
    Result<std::size_t> write_some(std::span<const std::byte> bytes, device::transport::Deadline) override
    {
        return bytes.size();
    }

private:
    std::span<const std::byte> m_rest;
    device::transport::UnixSocket m_socket;
};

inline device::transport::DeviceStream replay_stream(std::span<const std::byte> input)
{
    return device::transport::DeviceStream(std::make_unique<ReplayTransport>(input));
}

} // namespace quarnel::fuzz
