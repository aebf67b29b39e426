// A minisign public key and signature as the update setting and the update
// endpoint give them, then the signed bytes: both texts parsed, and the
// signatures checked over the bytes when both parse.
#include "fuzz_input.h"
#include "housekeeping/update/minisign.h"

using namespace quarnel::housekeeping::update;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    quarnel::fuzz::Pieces pieces(quarnel::fuzz::text_of(data, size));
    auto key = parse_public_key(pieces.next());
    auto signature = parse_signature(pieces.next());
    if (key && signature) (void)verify_bytes(*key, *signature, pieces.next());
    return 0;
}
