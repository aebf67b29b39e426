#include "allocation_watch.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> s_watching { false };
std::atomic<std::size_t> s_largest { 0 };

} // namespace

void* operator new(std::size_t size)
{
    if (s_watching.load(std::memory_order_relaxed)) {
        std::size_t seen = s_largest.load(std::memory_order_relaxed);
        while (size > seen && !s_largest.compare_exchange_weak(seen, size)) { }
    }
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}

// GCC pairs every new and delete it can see; in a batch with other files it
// takes this malloc-backed pair for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}
#pragma GCC diagnostic pop

namespace quarnel::testing {

std::size_t largest_allocation_during(const std::function<void()>& call)
{
    s_largest = 0;
    s_watching = true;
    call();
    s_watching = false;
    return s_largest;
}

} // namespace quarnel::testing
