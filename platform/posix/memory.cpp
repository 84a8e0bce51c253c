// The memory manager on Linux. Small blocks come from the C library's heap;
// a block of a megabyte or more is a mapping of its own, which grows with
// mremap (the kernel moves its pages, not its bytes) and is offered large
// pages. Every block starts with a prefix that tells which kind it is.
#include "platform/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The blocks in use, for AllocMemCount.
std::atomic<long> Blocks{0};

// Keeps the caller's bytes as aligned as the C library's own blocks.
struct alignas(16) TPrefix {
  std::size_t Mapped;  // the mapping's length; 0 for a block of the heap
  std::size_t Size;    // what a block of the heap was asked to hold
};
constexpr std::size_t PrefixSize = sizeof(TPrefix);
constexpr std::size_t MappedFrom = std::size_t{1} << 20;
// A mapping that can hold a large page whole is offered them (transparent
// huge pages, in the "madvise" setting most systems use): written from end
// to end, it then costs one fault per large page instead of one per small one.
constexpr std::size_t LargePage = std::size_t{2} << 20;

void AdviseLarge(void* Base, std::size_t Length) {
  if (Length >= LargePage) madvise(Base, Length, MADV_HUGEPAGE);
}

TPrefix* PrefixOf(void* P) { return reinterpret_cast<TPrefix*>(static_cast<char*>(P) - PrefixSize); }
void* BytesOf(void* Base) { return static_cast<char*>(Base) + PrefixSize; }

std::size_t PageSize() {
  static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

// The whole length of a block that holds Size bytes, or 0 when that length
// does not fit in a size_t.
std::size_t WholeLength(std::size_t Size, std::size_t Round) {
  if (Size > SIZE_MAX - PrefixSize - Round) return 0;
  return (Size + PrefixSize + Round - 1) & ~(Round - 1);
}

void* NewMapping(std::size_t Size) {
  const std::size_t length = WholeLength(Size, PageSize());
  if (length == 0) throw std::bad_alloc();
  void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) throw std::bad_alloc();
  AdviseLarge(base, length);
  static_cast<TPrefix*>(base)->Mapped = length;
  return BytesOf(base);
}

}  // namespace

void* GetMem(std::size_t Size) {
  void* p;
  if (Size >= MappedFrom) {
    p = NewMapping(Size);
  } else {
    void* base = std::malloc(Size + PrefixSize);
    if (base == nullptr) throw std::bad_alloc();
    static_cast<TPrefix*>(base)->Mapped = 0;
    static_cast<TPrefix*>(base)->Size = Size;
    p = BytesOf(base);
  }
  Blocks.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void ReallocMem(void*& P, std::size_t Size) {
  if (P == nullptr) {
    P = GetMem(Size);
    return;
  }
  TPrefix* prefix = PrefixOf(P);
  const std::size_t mapped = prefix->Mapped;
  if (mapped != 0) {
    const std::size_t length = WholeLength(Size, PageSize());
    if (length == 0) throw std::bad_alloc();
    if (length == mapped) return;
    void* base = mremap(prefix, mapped, length, MREMAP_MAYMOVE);
    if (base == MAP_FAILED) throw std::bad_alloc();
    static_cast<TPrefix*>(base)->Mapped = length;
    if (length > mapped) AdviseLarge(base, length);
    P = BytesOf(base);
    return;
  }
  if (Size >= MappedFrom) {
    // From the heap into a mapping of its own: one copy, of less than the
    // threshold, and every later growth moves pages.
    void* bigger = NewMapping(Size);
    std::memcpy(bigger, P, prefix->Size);
    std::free(prefix);
    P = bigger;
    return;
  }
  void* base = std::realloc(prefix, Size + PrefixSize);
  if (base == nullptr) throw std::bad_alloc();
  static_cast<TPrefix*>(base)->Size = Size;
  P = BytesOf(base);
}

void FreeMem(void* P) noexcept {
  if (P == nullptr) return;
  TPrefix* prefix = PrefixOf(P);
  if (prefix->Mapped != 0)
    munmap(prefix, prefix->Mapped);
  else
    std::free(prefix);
  Blocks.fetch_sub(1, std::memory_order_relaxed);
}

long AllocMemCount() { return Blocks.load(std::memory_order_relaxed); }
