// Waits on a peer (usbmuxd, the device, a helper tool) are written at their
// production length and pass through `wait_limit` where they are used. In a
// build with the test hooks, a test shortens every such wait of its process at
// once (`ScopedWaitScale`), so that a silent peer costs it a fraction of a
// second instead of the real wait; without the hooks the production lengths
// hold.
#pragma once

#include <chrono>

namespace quarnel::core {

// `production` at the process's scale: unchanged unless a test shortened it.
std::chrono::milliseconds wait_limit(std::chrono::milliseconds production);

// The scale in thousandths: 1000 unless a test set another.
int wait_scale_per_mille();

#if QUARNEL_TEST_HOOKS
// Sets the scale for the whole process while it lives (tests). One at a time.
class ScopedWaitScale {
public:
    explicit ScopedWaitScale(int per_mille);
    ~ScopedWaitScale();
    ScopedWaitScale(const ScopedWaitScale&) = delete;
    ScopedWaitScale& operator=(const ScopedWaitScale&) = delete;

private:
    int m_previous;
};
#endif

} // namespace quarnel::core
