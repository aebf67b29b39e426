// A message's `attributedBody` column.
#include "readers/sms/attributed_body.h"

#include <cstddef>
#include <cstdint>

// Passes the raw input straight to the reader; its result is dropped, whatever it is.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)quarnel::readers::sms::attributed_body_text({ data, size });
    return 0;
}
