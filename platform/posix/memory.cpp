// The memory manager on Linux. Small blocks come from the C library's heap;
// a block of a megabyte or more is a mapping of its own, aligned to and made
// of whole large pages, which grows with mremap (the kernel moves its pages,
// not its bytes). Every block starts with a prefix that tells which kind it
// is.
#include "platform/memory.h"

#include <fcntl.h>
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

std::size_t PageSize() {
  static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

// The size of a large page (transparent huge pages), as the system tells it:
// 2 MiB on x86-64, 1 MiB on s390x, others again; 2 MiB where it does not tell
// (an older kernel, or none with large pages), which costs only a hint that
// goes unused.
std::size_t ReadLargePage() {
  std::size_t size = std::size_t{2} << 20;
  // Read with the plain calls the block code uses anyway, not through stdio:
  // every start of a program binds the symbols it names.
  const int fd = open("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return size;
  char text[32];
  const ssize_t got = read(fd, text, sizeof text);
  close(fd);
  unsigned long long told = 0;
  ssize_t i = 0;
  for (; i < got && text[i] >= '0' && text[i] <= '9' && told <= (1ull << 30); ++i)
    told = told * 10 + static_cast<unsigned>(text[i] - '0');
  const auto page = static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
  // Digits and then the line's end; a power of two from a small page to a
  // gigabyte: anything else is not a size this could align to.
  if (i > 0 && i < got && text[i] == '\n' && told >= page && told <= (1ull << 30) && (told & (told - 1)) == 0)
    size = static_cast<std::size_t>(told);
  return size;
}

std::size_t LargePage() {
  static const std::size_t size = ReadLargePage();
  return size;
}

// A mapping starts on a large-page boundary and is a whole number of large
// pages, and is offered them (MADV_HUGEPAGE, for the "madvise" setting most
// systems use): written from end to end, it then costs one fault per large
// page instead of one per small one, tail included.
void AdviseLarge(void* Base, std::size_t Length) { madvise(Base, Length, MADV_HUGEPAGE); }

TPrefix* PrefixOf(void* P) { return reinterpret_cast<TPrefix*>(static_cast<char*>(P) - PrefixSize); }
void* BytesOf(void* Base) { return static_cast<char*>(Base) + PrefixSize; }

// The whole length of a mapping that holds Size bytes, or 0 when that length
// does not fit in a size_t (with the room to align it).
std::size_t WholeLength(std::size_t Size) {
  const std::size_t large = LargePage();
  if (Size > SIZE_MAX - PrefixSize - 2 * large) return 0;
  return (Size + PrefixSize + large - 1) & ~(large - 1);
}

// Fresh memory of Length bytes (a whole number of large pages) that starts
// on a large-page boundary, or null: the system places a mapping on a small
// page's boundary only, so one a large page longer is asked for and what
// lies before and after the aligned part is given back.
void* AlignedRegion(std::size_t Length) {
  const std::size_t large = LargePage(), slack = large - PageSize();
  void* raw = mmap(nullptr, Length + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t base = (from + large - 1) & ~std::uintptr_t{large - 1};
  if (base > from) munmap(raw, base - from);
  if (const std::size_t after = from + Length + slack - (base + Length); after > 0)
    munmap(reinterpret_cast<void*>(base + Length), after);
  AdviseLarge(reinterpret_cast<void*>(base), Length);
  return reinterpret_cast<void*>(base);
}

void* NewMapping(std::size_t Size) {
  const std::size_t length = WholeLength(Size);
  if (length == 0) throw std::bad_alloc();
  void* base = AlignedRegion(length);
  if (base == nullptr) throw std::bad_alloc();
  static_cast<TPrefix*>(base)->Mapped = length;
  return BytesOf(base);
}

// Makes the mapping at Base, Mapped bytes long, Length bytes long: in place
// where the addresses behind it are free or it shrinks, otherwise by moving
// its pages (not its bytes) to the front of a new aligned region, so that the
// large pages it has stay whole and those to come are large too. Null when
// the system has no room; the old mapping is untouched then.
void* Remap(void* Base, std::size_t Mapped, std::size_t Length) {
  void* same = mremap(Base, Mapped, Length, 0);
  if (same != MAP_FAILED) return same;
  void* region = AlignedRegion(Length);
  if (region == nullptr) return nullptr;
  void* moved = mremap(Base, Mapped, Mapped, MREMAP_MAYMOVE | MREMAP_FIXED, region);
  if (moved == MAP_FAILED) {
    munmap(region, Length);
    return nullptr;
  }
  return moved;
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
    const std::size_t length = WholeLength(Size);
    if (length == 0) throw std::bad_alloc();
    if (length == mapped) return;
    void* base = Remap(prefix, mapped, length);
    if (base == nullptr) throw std::bad_alloc();
    static_cast<TPrefix*>(base)->Mapped = length;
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
