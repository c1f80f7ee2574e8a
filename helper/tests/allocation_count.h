// For benchmarks only: counts the allocations made through operator new while counting is on, on
// every thread but those that have left themselves out (a benchmark's clients), so that a run tells
// what the server allocates. A program that links allocation_count.cpp gets its operator new.
#pragma once

#include <cstdint>

namespace corvane::testing {

struct Allocations {
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
};

// Leaves the calling thread out of every count.
void leave_thread_out_of_allocation_count();
// Zeroes the count and starts counting.
void start_allocation_count();
// Stops counting; what was counted since the start.
Allocations stop_allocation_count();

}  // namespace corvane::testing
