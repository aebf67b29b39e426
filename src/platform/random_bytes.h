// The system's random bytes, for the secrets and ids the page must not guess:
// the one caller of getrandom.
#pragma once

#include <span>

namespace quarnel::platform {

// Fills `out` from getrandom (the kernel's pool, blocking only until it is
// first seeded), a call interrupted by a signal taken again; false when the
// system gives no more, with what it gave kept at the front of `out`.
bool fill_random(std::span<unsigned char> out);

} // namespace quarnel::platform
