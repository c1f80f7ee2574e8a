// The replaced operator new of a benchmark program, in a file of its own so that the compiler sees
// no new and delete of its own inlined into others' code.
#include "allocation_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace corvane::testing {
namespace {

std::atomic<bool> counting{false};
std::atomic<std::uint64_t> counted{0};
std::atomic<std::uint64_t> counted_bytes{0};
thread_local bool left_out = false;

}  // namespace

void leave_thread_out_of_allocation_count() { left_out = true; }

void start_allocation_count() {
  counted = 0;
  counted_bytes = 0;
  counting = true;
}

Allocations stop_allocation_count() {
  counting = false;
  return {counted, counted_bytes};
}

}  // namespace corvane::testing

void* operator new(std::size_t size) {
  using namespace corvane::testing;
  if (counting.load(std::memory_order_relaxed) && !left_out) {
    counted.fetch_add(1, std::memory_order_relaxed);
    counted_bytes.fetch_add(size, std::memory_order_relaxed);
  }
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
