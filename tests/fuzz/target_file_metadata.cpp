// The `file` column of a backup's index: a keyed archive (or a plain
// dictionary) read for the recorded size and the wrapped file key.
#include "backup/crypto/file_decryption.h"
#include "backup/format/file_metadata.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::span<const unsigned char> metadata(data, size);
    (void)quarnel::backup::format::recorded_file_size(metadata);
    (void)quarnel::backup::crypto::find_wrapped_file_key(metadata);
    (void)quarnel::backup::crypto::split_manifest_key(metadata);
    return 0;
}
