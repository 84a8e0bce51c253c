// The memory manager's large blocks on Linux: a mapping of whole large pages
// (transparent huge pages, of the size the system tells) that starts on a
// large-page boundary, and stays so as it grows in place or moves, so that
// every page of it, the last included, can be a large one.
#include "platform/memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::size_t LargePage() {
  std::ifstream in("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size");
  std::size_t size = 0;
  return in >> size ? size : std::size_t{2} << 20;
}

// The start and end of the memory of this process that holds Address: its
// mapping, with the anonymous read-write mappings that follow it without a
// gap (a block that moved is its old pages and its new ones side by side).
std::pair<std::uintptr_t, std::uintptr_t> MappingOf(const void* Address) {
  const auto at = reinterpret_cast<std::uintptr_t>(Address);
  std::ifstream maps("/proc/self/maps");
  std::uintptr_t start = 0, end = 0;
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::uintptr_t from = 0, to = 0;
    char dash = 0;
    std::string mode, offset, device, inode, path;
    fields >> std::hex >> from >> dash >> to >> mode >> offset >> device >> inode >> path;
    if (end == 0 && from <= at && at < to) {
      start = from;
      end = to;
    } else if (end != 0 && from == end && mode == "rw-p" && path.empty()) {
      end = to;
    } else if (end != 0) {
      break;
    }
  }
  return {start, end};
}

TEST(LargeBlocks, AreWholeAlignedLargePagesWhetherTheyGrowInPlaceOrMove) {
  const std::size_t large = LargePage(), page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* p = GetMem(std::size_t{1} << 20);
  std::memset(p, 0x5A, std::size_t{1} << 20);
  std::size_t filled = std::size_t{1} << 20;
  void* blocker = MAP_FAILED;
  for (std::size_t size : {std::size_t{3} << 20, (std::size_t{5} << 20) + 1, std::size_t{40} << 20,
                           std::size_t{2} << 20, std::size_t{70} << 20}) {
    // Something in the way behind the block makes it move the next time.
    if (blocker == MAP_FAILED) {
      const auto end = MappingOf(p).second;
      blocker =
          mmap(reinterpret_cast<void*>(end), page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    }
    ReallocMem(p, size);
    const auto [from, to] = MappingOf(p);
    // It starts on a boundary, with the manager's few bytes in front, and
    // its last large page is there whole.
    const std::uintptr_t lead = reinterpret_cast<std::uintptr_t>(p) - from;
    EXPECT_EQ(from % large, 0u) << size;
    EXPECT_LT(lead, page) << size;
    EXPECT_GE(to - from, (lead + size + large - 1) / large * large) << size;
    const auto* bytes = static_cast<const unsigned char*>(p);
    const std::size_t kept = std::min(filled, size);
    EXPECT_EQ(bytes[0], 0x5A) << size;
    EXPECT_EQ(bytes[kept - 1], 0x5A) << size;
    std::memset(p, 0x5A, size);
    filled = size;
  }
  if (blocker != MAP_FAILED) munmap(blocker, page);
  FreeMem(p);
}

}  // namespace
