#include "analysis/comparison/content_fingerprint.h"

#include <bit>

namespace quarnel::analysis::comparison {

void FingerprintHasher::update(std::span<const std::byte> bytes)
{
    // Locals, so that the two chains stay in registers and run side by side.
    std::uint64_t a = m_a;
    std::uint64_t b = m_b;
    for (std::byte byte : bytes) {
        auto value = static_cast<std::uint64_t>(byte);
        a = (a ^ value) * 0x100000001b3;
        b = (value * 0x9e3779b1) ^ std::rotl(b, 7);
    }
    m_a = a;
    m_b = b;
}

ContentFingerprint fingerprint_of(std::span<const std::byte> bytes)
{
    FingerprintHasher hasher;
    hasher.update(bytes);
    return hasher.value();
}

} // namespace quarnel::analysis::comparison
