// The largest single allocation of this test program while a call runs:
// shows that a reader did not size a buffer for a length it was only told.
// The program's operator new and delete are replaced for it (in their own
// file, so that no call site sees both and the compiler compares nothing).
#pragma once

#include <cstddef>
#include <functional>

namespace quarnel::testing {

std::size_t largest_allocation_during(const std::function<void()>& call);

} // namespace quarnel::testing
