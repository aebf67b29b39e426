// The fingerprint by which the backup comparison tells whether a stored file's
// bytes changed between two backups: two 64-bit hashes taken in one pass, FNV-1a
// and a rotating multiply-xor hash, which a change rarely fools both of. Pure;
// any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quarnel::analysis::comparison {

// The rule's version: a kept fingerprint made by another rule is not believed.
// Change it with the hashes.
inline constexpr std::uint64_t fingerprint_rule_version = 1;

struct ContentFingerprint {
    std::uint64_t a = 0; // FNV-1a 64
    std::uint64_t b = 0; // the rotating hash
    bool operator==(const ContentFingerprint&) const = default;
};

// Both hashes over bytes fed in any number of pieces.
class FingerprintHasher {
public:
    void update(std::span<const std::byte> bytes);
    ContentFingerprint value() const { return { m_a, m_b }; }

private:
    std::uint64_t m_a = 0xcbf29ce484222325; // FNV-1a's offset basis
    std::uint64_t m_b = 0x9e3779b185ebca87;
};

ContentFingerprint fingerprint_of(std::span<const std::byte> bytes);

} // namespace quarnel::analysis::comparison
