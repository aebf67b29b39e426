/*
 * Tells a picture's format by comparing its leading bytes with fixed signatures. Each signature is
 * tested on its own, so a head too short for one leaves that flag false without stopping the
 * others.
 */
#include "codec/decoders.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace quarnel::codec {

Sniffed sniff_format(std::span<const std::byte> head)
{
    auto starts = [&](std::initializer_list<unsigned char> prefix) {
        if (head.size() < prefix.size()) return false;
        return std::equal(prefix.begin(), prefix.end(), head.begin(),
            [](unsigned char want, std::byte got) { return std::to_integer<unsigned char>(got) == want; });
    };
    Sniffed sniffed;
    sniffed.png = starts({ 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' });
    sniffed.jpeg = starts({ 0xff, 0xd8 });
    // A head of FF D8 00 sets jpeg alone; FF D8 FF sets both flags.
    sniffed.jpeg_marker = starts({ 0xff, 0xd8, 0xff });
    sniffed.tiff = starts({ 'I', 'I', 42, 0 }) || starts({ 'M', 'M', 0, 42 });
    // An ISO media file whose major brand is a still-image one; a MOV or MP4
    // video has "ftyp" too, with another brand.
    static constexpr std::string_view heif_brands[]
        = { "heic", "heix", "heim", "heis", "hevc", "hevx", "hevm", "hevs", "mif1", "msf1", "avif", "avis" };
    // Bytes 0 to 3 hold the box size and are not examined; the type is at 4, the brand at 8.
    if (head.size() >= 12 && std::memcmp(head.data() + 4, "ftyp", 4) == 0) {
        std::string_view brand(reinterpret_cast<const char*>(head.data() + 8), 4);
        sniffed.heif
            = std::find(std::begin(heif_brands), std::end(heif_brands), brand) != std::end(heif_brands);
    }
    return sniffed;
}

} // namespace quarnel::codec
