/*
 * Fills the caller's span by repeated getrandom calls, since one call may return fewer bytes than
 * asked.
 */
#include "platform/random_bytes.h"

#include <cerrno>
#include <sys/random.h>

namespace quarnel::platform {

bool fill_random(std::span<unsigned char> out)
{
    std::size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    // An empty span gets here without any system call.
    return true;
}

} // namespace quarnel::platform
