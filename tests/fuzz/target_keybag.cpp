// The keybag of a backup's Manifest.plist.
#include "backup/crypto/keybag.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)quarnel::backup::crypto::parse_keybag({ data, size });
    return 0;
}
