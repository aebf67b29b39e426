// An encrypted backup's Manifest.plist and a stored file, read as the unlock
// and the file decryption read them: the plist's fields (IsEncrypted,
// BackupKeyBag, ManifestKey, Lockdown), the keybag, the ManifestKey split
// and unwrapped under a class key (the fixed bytes 0..31, which the seeds
// wrap with), and the ciphertext after the plist decrypted with the
// unwrapped key (as the index) and whole with a fixed key (as a file), into
// files of a folder of this run. The input is a 4-byte big-endian length, the
// plist of that length, then the ciphertext. A decryption that succeeds
// leaves its destination holding the plaintext; a failing one leaves no file.
#include "backup/crypto/aes.h"
#include "backup/crypto/file_decryption.h"
#include "backup/crypto/keybag.h"
#include "core/bytes.h"
#include "core/plist.h"
#include "fuzz_input.h"
#include "temporary_folder.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <sys/mman.h>
#include <unistd.h>

using namespace quarnel;
using namespace quarnel::backup::crypto;
namespace fs = std::filesystem;

namespace {

const fs::path& run_folder()
{
    static quarnel::testing::TemporaryFolder folder("fuzz-manifest");
    return folder.path();
}

core::UniqueFd memory_file(std::span<const unsigned char> bytes)
{
    core::UniqueFd fd(::memfd_create("stored", MFD_CLOEXEC));
    if (!fd.is_open()) std::abort();
    for (std::size_t at = 0; at < bytes.size();) {
        auto written = ::write(fd.get(), bytes.data() + at, bytes.size() - at);
        if (written <= 0) std::abort();
        at += static_cast<std::size_t>(written);
    }
    ::lseek(fd.get(), 0, SEEK_SET);
    return fd;
}

void decrypt(
    std::span<const unsigned char> ciphertext, std::span<const unsigned char> key, ExpectedPlaintext kind)
{
    fs::path destination = run_folder() / "plain";
    auto decrypted = decrypt_file_into(memory_file(ciphertext), destination, key, kind);
    std::error_code error;
    bool exists = fs::exists(destination, error);
    if (decrypted.has_value() != exists) std::abort(); // a whole file, or none
    // A file's size follows from the ciphertext: its padding took 1 to 16 bytes.
    if (decrypted && kind == ExpectedPlaintext::AnyFile
        && (fs::file_size(destination) >= ciphertext.size()
            || fs::file_size(destination) + 16 < ciphertext.size()))
        std::abort();
    fs::remove(destination, error);
}

std::span<const unsigned char> data_of(const core::PlistValue& dict, std::string_view key)
{
    const auto* data = core::dict_data(dict, key);
    if (!data) return {};
    return { reinterpret_cast<const unsigned char*>(data->data()), data->size() };
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4) return 0;
    std::size_t length = core::load_be32(reinterpret_cast<const char*>(data));
    if (length > size - 4) return 0;
    std::span<const unsigned char> plist(data + 4, length);
    std::span<const unsigned char> ciphertext(data + 4 + length, size - 4 - length);

    constexpr std::array<unsigned char, 32> class_key = [] {
        std::array<unsigned char, 32> key {};
        for (std::size_t i = 0; i < key.size(); ++i)
            key[i] = static_cast<unsigned char>(i);
        return key;
    }();
    // A stored file's content is decrypted whatever the plist holds.
    if (ciphertext.size() <= 1 << 16) decrypt(ciphertext, class_key, ExpectedPlaintext::AnyFile);

    auto manifest = core::parse_property_list(plist);
    if (!manifest) return 0;
    (void)core::dict_is_true(*manifest, "IsEncrypted");
    if (const auto* lockdown = core::dict_dict(*manifest, "Lockdown")) (void)lockdown->size();
    (void)core::dict_string(*manifest, "Date");
    (void)core::dict_string(*manifest, "Version");
    (void)parse_keybag(data_of(*manifest, "BackupKeyBag"));
    auto manifest_key = split_manifest_key(data_of(*manifest, "ManifestKey"));
    if (!manifest_key) return 0;
    auto index_key = aes256_key_unwrap(class_key, manifest_key->wrapped_key);
    if (!index_key) return 0;
    if (index_key->size() != 32) std::abort();
    decrypt(ciphertext, index_key->span(), ExpectedPlaintext::SqliteDatabase);
    return 0;
}
