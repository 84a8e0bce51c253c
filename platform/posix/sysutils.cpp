// Memory hints on Linux.
#include "platform/sysutils.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "largepage.h"

// Transparent huge pages, asked for on this range alone (the system's setting
// is most often "madvise": only for ranges that ask): each large page that fits
// whole inside it is then taken at its first touch, in one fault, where small
// pages would take 512. Only the whole small pages inside the block are named,
// so that the hint never reaches memory beside it; a block of the allocator's
// own mapping takes the hint with it when it is freed.
void AdviseLargeBlock(void* Block, std::size_t Size) {
  // A block shorter than a large page holds none of them whole, and the hint
  // would only cost its system call.
  if (Block == nullptr || Size < posix::LargePageSize()) return;
  static const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(Block) + page - 1) & ~(page - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(Block) + Size) & ~(page - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}
