// Minisign signatures (Ed25519), verified with OpenSSL.
//
// A public key is the text of a minisign key file: an "untrusted comment:"
// line and a line of base64 holding the algorithm "Ed", an 8-byte key id and
// the 32-byte key. A signature file has four lines: an untrusted comment,
// base64 of the algorithm ("Ed" signs the data itself, "ED" its BLAKE2b-512
// digest), the key id and the 64-byte signature, then "trusted comment: "
// with its text, then base64 of the 64-byte signature over the first
// signature followed by the trusted comment's text. Both signatures must
// verify; the trusted comment is only believed after that. Pure apart from
// reading the signed file; any thread.
#pragma once

#include "core/result.h"

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace quarnel::housekeeping::update {

// Bounds on what a key or signature text may be before it is parsed.
inline constexpr std::size_t max_signature_text_bytes = 4096;

struct MinisignPublicKey {
    std::array<unsigned char, 8> key_id {};
    std::array<unsigned char, 32> key {};
};

enum class SignedForm : std::uint8_t { Plain, Prehashed };

struct MinisignSignature {
    SignedForm form = SignedForm::Prehashed;
    std::array<unsigned char, 8> key_id {};
    std::array<unsigned char, 64> signature {};
    std::string trusted_comment;
    std::array<unsigned char, 64> global_signature {};
};

// The key from the text of a key file, or from that text in base64 (as the
// updater's setting holds it). Fails with "the update public key is not a
// valid minisign public key: {reason}".
Result<MinisignPublicKey> parse_public_key(std::string_view text);

// The signature from the text of a signature file, or from that text in
// base64 (as the update endpoint sends it). Fails with "the update signature
// is not a valid minisign signature: {reason}".
Result<MinisignSignature> parse_signature(std::string_view text);

// Checks both signatures of `signature` over the bytes of `file` with `key`.
// Fails with "the update signature was made with another key", "the update
// signature does not match the downloaded file", "the trusted comment of the
// update signature is not signed by the update key", or the file's read error.
// Blocks while it reads the file.
Result<void> verify_file(
    const MinisignPublicKey& key, const MinisignSignature& signature, const std::filesystem::path& file);

// The same over bytes in memory.
Result<void> verify_bytes(
    const MinisignPublicKey& key, const MinisignSignature& signature, std::string_view bytes);

} // namespace quarnel::housekeeping::update
