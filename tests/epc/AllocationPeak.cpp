/*
 * Replaces the global operator new and delete so tests can measure how much heap the process holds
 * now and at its highest since a reset. Each counted allocation adds its malloc_usable_size to
 * live, and each free subtracts the same figure. The totals therefore track the allocator's usable
 * sizes, not the requested ones. Peak only ever rises, until reset_allocation_peak lowers it to
 * the current live count.
 */
#include "tests/epc/AllocationPeak.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};

void* counted(std::size_t size) {
    // A zero-byte request takes one byte, so every call returns a distinct non-null pointer.
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    // fetch_add returns the value before the addition, so the size is added again to get the new
    // total.
    const std::size_t now = live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    // On failure compare_exchange_weak reloads seen, and the loop ends once peak is at least now.
    for (std::size_t seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
    }
    return p;
}

void uncounted(void* p) {
    if (!p) return;
    live.fetch_sub(malloc_usable_size(p));
    std::free(p);
}

}  // namespace

// Every form that frees through the replaced delete is replaced with it.
void* operator new(std::size_t size) { return counted(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return counted(size);
    } catch (...) {
        return nullptr;
    }
}
// Routed through the nothrow scalar form, so a failure returns nullptr instead of throwing.
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { uncounted(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { uncounted(p); }
void* operator new[](std::size_t size) { return counted(size); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
// The size argument is ignored; uncounted subtracts the usable size, which matches what counted
// added.
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }

namespace vantle::test_support {

std::size_t allocated_bytes() { return live.load(); }
std::size_t peak_allocated_bytes() { return peak.load(); }
// After this call, peak_allocated_bytes minus the live count taken before a step gives that step's
// highest extra cost.
void reset_allocation_peak() { peak.store(live.load()); }

}  // namespace vantle::test_support
