#pragma once
// The bytes this test process holds through operator new, and the most it
// held since the last reset: what a step costs at its peak, not only after.
#include <cstddef>

namespace vantle::test_support {

std::size_t allocated_bytes();
std::size_t peak_allocated_bytes();
void reset_allocation_peak();

}  // namespace vantle::test_support
