// Property-list bytes from anywhere outside (a device, usbmuxd, a backup):
// the shape check in both of its modes, then libplist behind it, as a device
// reply and as a backup file are read. Whatever the check lets through,
// libplist must read without aborting, and a reply read must write back the
// same as the file read of the same bytes.
#include "core/plist.h"
#include "core/plist_shape.h"
#include "fuzz_input.h"

#include <cstdlib>

using namespace quarnel::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto text = quarnel::fuzz::text_of(data, size);
    auto strict = check_plist_shape(text, NulInStrings::Refuse);
    auto lenient = check_plist_shape(text, NulInStrings::Allow);
    // What device replies take, backup files take too.
    if (strict && !lenient) std::abort();
    auto reply = decode_plist(text);
    auto file = parse_property_list(text);
    if (reply && !strict) std::abort();
    if (file && !lenient) std::abort();
    if (reply) {
        // What was read writes back; compared as written, since a real may
        // be NaN, which equals nothing.
        auto written = encode_plist_xml(*reply);
        if (file) {
            auto again = encode_plist_xml(*file);
            if (written.has_value() != again.has_value() || (written && *written != *again)) std::abort();
        }
        (void)encode_plist_binary(*reply);
    }
    return 0;
}
