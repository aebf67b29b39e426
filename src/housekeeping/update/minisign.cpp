/*
 * Parses minisign keys and signatures and checks data against them with OpenSSL. Both parsers send
 * their text through file_text, split_lines and decode_line, then copy fields out of byte blocks
 * whose exact length is already established. Checks from a file or from memory end in
 * verify_message, which compares the key id, then verifies the signature over the data or its
 * digest, and last the one over the trusted comment. Calls share no state of their own, and
 * failures come back as results with a readable reason.
 */
#include "housekeeping/update/minisign.h"

#include "core/base64.h"
#include "core/handles.h"
#include "platform/files/descriptors.h"
#include "platform/files/paths.h"
#include "platform/files/regular_files.h"
#include "platform/sys_error.h"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <span>
#include <vector>

namespace quarnel::housekeeping::update {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment:";
// The trailing space is part of the prefix, so stripping it leaves just the comment text that the
// global signature covers.
constexpr std::string_view trusted_prefix = "trusted comment: ";
// A plain ("Ed") signature covers the whole file at once, so the file is read
// into memory; larger files must use the prehashed form.
constexpr std::size_t max_plain_signed_bytes = 64u << 20;

// Returns views into `text`, so the caller must keep that string alive while it uses the lines.
// Trailing blank lines are dropped, but inner ones are kept and upset the callers' line counts:
// "a\r\nb\n\n" gives "a" and "b", while "a\n\nb" gives three lines.
std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

// The text itself when it already reads as a minisign file, else its base64
// decoding (the form the settings and the endpoint use).
Result<std::string> file_text(std::string_view text)
{
    // Tested before any copy or decoding, so oversized input costs nothing more.
    if (text.size() > max_signature_text_bytes) return fail("too long");
    if (text.starts_with(untrusted_prefix)) return std::string(text);
    // Base64 may arrive wrapped over several lines; line breaks and spaces are dropped before
    // decoding.
    std::string compact;
    for (char c : text)
        if (c != '\n' && c != '\r' && c != ' ') compact += c;
    auto decoded = core::base64_decode(compact);
    if (!decoded) return fail(fmt::format("not base64 ({})", decoded.error().text()));
    return std::string(reinterpret_cast<const char*>(decoded->data()), decoded->size());
}

// The exact size lets callers compare and copy at fixed offsets without further bounds checks: 42
// is 2 + 8 + 32 for a key line, 74 is 2 + 8 + 64 for a signature line.
Result<std::vector<std::byte>> decode_line(std::string_view line, std::size_t size)
{
    auto bytes = core::base64_decode(line);
    if (!bytes) return fail(fmt::format("a line is not base64 ({})", bytes.error().text()));
    if (bytes->size() != size) return fail(fmt::format("a line holds {} bytes, not {}", bytes->size(), size));
    return bytes;
}

// N comes from the destination array; `from` must have at least that many bytes left.
template<std::size_t N> void copy_into(std::array<unsigned char, N>& out, const std::byte* from)
{
    std::memcpy(out.data(), from, N);
}

bool ed25519_verify(const std::array<unsigned char, 32>& key, std::span<const unsigned char> signature,
    std::span<const unsigned char> message)
{
    ERR_clear_error();
    core::PkeyHandle pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    core::MdCtx ctx(EVP_MD_CTX_new());
    // Ed25519 does its own hashing, so no digest is named and the message goes in as one piece.
    // Only 1 means verified: OpenSSL also reports errors with 0 or negative values. The && chain
    // stops before a null handle is used.
    bool ok = pkey && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1
        && EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size())
            == 1;
    // OpenSSL's error queue belongs to the thread; entries left by a failed verification could be
    // mistaken for the fault of a later call.
    ERR_clear_error();
    return ok;
}

Result<void> verify_message(
    const MinisignPublicKey& key, const MinisignSignature& signature, std::span<const unsigned char> message)
{
    // The key id is not covered by either signature. It only gives a clearer message for a wrong
    // key; the two verifications below decide.
    if (signature.key_id != key.key_id) return fail("the update signature was made with another key");
    if (!ed25519_verify(key.key, signature.signature, message))
        return fail("the update signature does not match the downloaded file");
    // The second signed message is the 64 raw signature bytes followed directly by the comment
    // text, so a 10-byte comment gives 74 bytes. This ties the comment to this one signature.
    std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (!ed25519_verify(key.key, signature.global_signature, global))
        return fail("the trusted comment of the update signature is not signed by the update key");
    return {};
}

// Hashes from the descriptor's current position to the end in 64 KiB pieces, so memory use does
// not grow with the file.
Result<std::array<unsigned char, 64>> blake2b_of(int fd)
{
    core::MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1)
        return fail("BLAKE2b-512 is not available");
    std::vector<char> buffer(1 << 16);
    for (;;) {
        auto got = platform::read_some(fd, std::span<char>(buffer));
        if (!got) return platform::fail_plain(got.error(), "could not read the update: ");
        if (*got == 0) break;
        EVP_DigestUpdate(ctx.get(), buffer.data(), *got);
    }
    std::array<unsigned char, 64> digest {};
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);
    return digest;
}

Result<std::array<unsigned char, 64>> blake2b_of(std::string_view bytes)
{
    std::array<unsigned char, 64> digest {};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_blake2b512(), nullptr) != 1)
        return fail("BLAKE2b-512 is not available");
    return digest;
}

} // namespace

Result<MinisignPublicKey> parse_public_key(std::string_view text)
{
    auto reason = [](std::string_view why) {
        return fail(fmt::format("the update public key is not a valid minisign public key: {}", why));
    };
    if (text.empty()) return reason("no key is configured");
    auto decoded = file_text(text);
    if (!decoded) return reason(decoded.error().text());
    auto lines = split_lines(*decoded);
    if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix))
        return reason("expected an untrusted comment and a key line");
    auto bytes = decode_line(lines[1], 42);
    if (!bytes) return reason(bytes.error().text());
    // Keys carry "Ed" even when they check prehashed signatures; "ED" is accepted in signatures
    // alone.
    if (std::memcmp(bytes->data(), "Ed", 2) != 0) return reason("the algorithm is not Ed25519");
    MinisignPublicKey key;
    copy_into(key.key_id, bytes->data() + 2);
    copy_into(key.key, bytes->data() + 10);
    return key;
}

Result<MinisignSignature> parse_signature(std::string_view text)
{
    auto reason = [](std::string_view why) {
        return fail(fmt::format("the update signature is not a valid minisign signature: {}", why));
    };
    auto decoded = file_text(text);
    if (!decoded) return reason(decoded.error().text());
    auto lines = split_lines(*decoded);
    if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix))
        return reason("expected four lines with an untrusted and a trusted comment");
    auto first = decode_line(lines[1], 74);
    if (!first) return reason(first.error().text());
    auto global = decode_line(lines[3], 64);
    if (!global) return reason(global.error().text());
    MinisignSignature signature;
    // The case of the second letter picks the form, and with it whether the digest or the data
    // itself is passed to verify_message.
    if (std::memcmp(first->data(), "ED", 2) == 0)
        signature.form = SignedForm::Prehashed;
    else if (std::memcmp(first->data(), "Ed", 2) == 0)
        signature.form = SignedForm::Plain;
    else
        return reason("the algorithm is not Ed25519");
    copy_into(signature.key_id, first->data() + 2);
    copy_into(signature.signature, first->data() + 10);
    signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    copy_into(signature.global_signature, global->data());
    return signature;
}

Result<void> verify_bytes(
    const MinisignPublicKey& key, const MinisignSignature& signature, std::string_view bytes)
{
    // For this form the signed message is the 64-byte digest, not the bytes themselves.
    if (signature.form == SignedForm::Prehashed) {
        auto digest = QZ_TRY(blake2b_of(bytes));
        return verify_message(key, signature, digest);
    }
    return verify_message(
        key, signature, { reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size() });
}

Result<void> verify_file(
    const MinisignPublicKey& key, const MinisignSignature& signature, const std::filesystem::path& file)
{
    auto opened = platform::open_regular(file);
    if (!opened) {
        // A folder opens too, but is no more an update than a FIFO is.
        if (opened.error().is(platform::SysFault::NotRegular) || opened.error().is(EISDIR))
            return fail("the update is not a regular file");
        return platform::fail_plain(opened.error(), "could not open the update: ");
    }
    core::UniqueFd fd = std::move(*opened);
    if (signature.form == SignedForm::Prehashed) {
        auto digest = QZ_TRY(blake2b_of(fd.get()));
        return verify_message(key, signature, digest);
    }
    // The size is taken from the open descriptor, not the path, so it describes the same file that
    // is read below.
    auto status = platform::open_file_status(fd.get());
    if (!status) return fail("the update is not a regular file");
    // Exactly 64 MiB still passes. The test also comes before the cast, so the size fits the read
    // call.
    if (status->size > max_plain_signed_bytes)
        return fail("the update is too large for a signature over the whole file");
    auto bytes = platform::read_up_to(fd.get(), static_cast<std::size_t>(status->size));
    // A file that shrank after its size was taken yields fewer bytes and is refused here.
    if (!bytes || bytes->size() != status->size) return fail("could not read the update");
    return verify_bytes(key, signature, *bytes);
}

} // namespace quarnel::housekeeping::update
