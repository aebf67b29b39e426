// Fixed-width integers in bytes: loads and stores in big- and little-endian
// order, from and to any byte type (unsigned char, char, std::byte). The
// caller checks the length. Pure; any thread.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace quarnel::core {

// std::byte needs its own clause because it is an enum, which is_integral rejects.
template<typename B>
concept ByteType = sizeof(B) == 1 && (std::is_integral_v<B> || std::is_same_v<B, std::byte>);

template<std::unsigned_integral T, ByteType B> constexpr T load_be(const B* bytes)
{
    T value = 0;
    // Each byte goes through uint8_t first: a signed char holding 0xFF would otherwise widen to -1
    // and set all the bits above it. The bytes 0x12, 0x34 read as a uint16_t give 0x12, then
    // 0x1234.
    for (std::size_t i = 0; i < sizeof(T); ++i)
        value = static_cast<T>((value << 8) | static_cast<std::uint8_t>(bytes[i]));
    return value;
}

template<std::unsigned_integral T, ByteType B> constexpr T load_le(const B* bytes)
{
    T value = 0;
    // Runs from the last byte, the most significant one, down to index 0. The test comes before
    // the decrement, so the unsigned index is never used after it wraps.
    for (std::size_t i = sizeof(T); i-- > 0;)
        value = static_cast<T>((value << 8) | static_cast<std::uint8_t>(bytes[i]));
    return value;
}

template<std::unsigned_integral T, ByteType B> constexpr void store_be(B* bytes, T value)
{
    // The low byte is split off first, so filling starts at the end: 0x1234 puts 0x34 in bytes[1],
    // then 0x12 in bytes[0].
    for (std::size_t i = sizeof(T); i-- > 0;) {
        bytes[i] = static_cast<B>(value & 0xff);
        value = static_cast<T>(value >> 8);
    }
}

template<std::unsigned_integral T, ByteType B> constexpr void store_le(B* bytes, T value)
{
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        bytes[i] = static_cast<B>(value & 0xff);
        value = static_cast<T>(value >> 8);
    }
}

template<ByteType B> constexpr std::uint32_t load_be32(const B* bytes)
{
    return load_be<std::uint32_t>(bytes);
}
template<ByteType B> constexpr std::uint64_t load_be64(const B* bytes)
{
    return load_be<std::uint64_t>(bytes);
}
template<ByteType B> constexpr std::uint32_t load_le32(const B* bytes)
{
    return load_le<std::uint32_t>(bytes);
}
template<ByteType B> constexpr std::uint64_t load_le64(const B* bytes)
{
    return load_le<std::uint64_t>(bytes);
}
// The parameter type fixes the width at four bytes. store_be takes its width from the value's type
// and does not accept a plain int, which converts here.
template<ByteType B> constexpr void store_be32(B* bytes, std::uint32_t value)
{
    store_be(bytes, value);
}
template<ByteType B> constexpr void store_le32(B* bytes, std::uint32_t value)
{
    store_le(bytes, value);
}
template<ByteType B> constexpr void store_le64(B* bytes, std::uint64_t value)
{
    store_le(bytes, value);
}

} // namespace quarnel::core
