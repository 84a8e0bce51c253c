#include "platform/memory.h"

#include <atomic>
#include <cstdlib>
#include <new>

// The blocks are the C runtime's; what makes the manager one is that its
// routines are defined once, in the class library, and every module of a
// process built with run-time packages binds its calls to that copy. The
// count is what shows it.
namespace {
std::atomic<long> Blocks{0};
}

void* GetMem(std::size_t Size) {
  void* p = std::malloc(Size == 0 ? 1 : Size);
  if (p == nullptr) throw std::bad_alloc();
  Blocks.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void ReallocMem(void*& P, std::size_t Size) {
  if (P == nullptr) {
    P = GetMem(Size);
    return;
  }
  void* p = std::realloc(P, Size == 0 ? 1 : Size);
  if (p == nullptr) throw std::bad_alloc();
  P = p;
}

void FreeMem(void* P) noexcept {
  if (P == nullptr) return;
  std::free(P);
  Blocks.fetch_sub(1, std::memory_order_relaxed);
}

long AllocMemCount() { return Blocks.load(std::memory_order_relaxed); }
