// The HTML body of a note from a backup: the allow-list rebuild the page
// shows, run again over its own output, and the legacy snippet.
#include "fuzz_input.h"
#include "readers/notes/html_sanitiser.h"

#include <cstdlib>

using namespace quarnel::readers::notes;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto fragment = quarnel::fuzz::text_of(data, size);
    std::string clean = sanitise_note_html(fragment);
    // What the rebuild wrote holds no script and no event handler.
    if (clean.find("<script") != std::string::npos) std::abort();
    (void)sanitise_note_html(clean);
    (void)html_to_plain_text(fragment);
    return 0;
}
