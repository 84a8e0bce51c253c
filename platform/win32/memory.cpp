// The memory manager on Windows: the C runtime's heap, whose realloc grows a
// block in place where the heap has room behind it.
#include "platform/memory.h"

#include <cstdlib>
#include <new>

void* GetMem(std::size_t Size) {
  void* p = std::malloc(Size == 0 ? 1 : Size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void ReallocMem(void*& P, std::size_t Size) {
  void* p = std::realloc(P, Size == 0 ? 1 : Size);
  if (p == nullptr) throw std::bad_alloc();
  P = p;
}

void FreeMem(void* P) { std::free(P); }
