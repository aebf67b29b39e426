// The description file of an extracted archive ("archive_manifest.json"),
// which the user's folder may hold in any form: read strictly, and what was
// read writes back as a file that reads again.
#include "backup/raw/extracted_archive.h"
#include "fuzz_input.h"

#include <cstdlib>

using namespace quarnel::backup::raw;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto manifest = parse_archive_manifest(quarnel::fuzz::text_of(data, size));
    if (!manifest) return 0;
    auto text = serialize_archive_manifest(*manifest);
    if (!text) return 0;
    if (!parse_archive_manifest(*text)) std::abort();
    return 0;
}
