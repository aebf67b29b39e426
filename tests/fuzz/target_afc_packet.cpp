// The device's side of an AFC connection: the replies to a listing, a file
// information request and a file read, in turn, as the client reads them.
#include "device/afc/afc_client.h"
#include "fuzz_input.h"

using namespace quarnel::device::afc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    AfcClient client(quarnel::fuzz::replay_stream(quarnel::fuzz::bytes_of(data, size)));
    (void)afc_list_directory(client, "/DCIM");
    (void)afc_get_file_info(client, "/DCIM/100APPLE/IMG_0001.JPG");
    std::size_t received = 0;
    (void)afc_read_file_to(client, "/DCIM/100APPLE/IMG_0001.JPG", [&](std::span<const std::byte> chunk) {
        received += chunk.size();
        return quarnel::Result<void>();
    });
    // The text helpers on the raw bytes, as a listing or a reply may hold anything.
    auto input = quarnel::fuzz::bytes_of(data, size);
    (void)split_afc_names(input);
    (void)split_afc_pairs(input);
    (void)normalize_afc_path(quarnel::fuzz::text_of(data, size));
    return 0;
}
