// The memory manager on Windows: the C runtime's heap, whose realloc grows a
// block in place where the heap has room behind it.
#include "platform/memory.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// The blocks in use, for AllocMemCount.
std::atomic<long> Blocks{0};
}  // namespace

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
