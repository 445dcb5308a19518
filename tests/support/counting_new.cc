// Replaces the global operator new for the whole test program: linked as an
// object library, so the replacement is always part of the link.
#include "counting_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> allocations{0};
thread_local bool failing = false;
}  // namespace

void* operator new(std::size_t n) {
  if (failing) throw std::bad_alloc();
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace tw::testing {

long Allocations() { return allocations.load(std::memory_order_relaxed); }
void FailAllocationsInThisThread(bool on) { failing = on; }

}  // namespace tw::testing
