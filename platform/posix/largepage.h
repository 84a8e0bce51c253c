// The size of a large page (transparent huge pages), as the system tells it:
// 2 MiB on x86-64, 1 MiB on s390x, others again; 2 MiB where it does not tell
// (an older kernel, or none with large pages), which costs only a hint that
// goes unused.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdio>

namespace posix {

inline std::size_t ReadLargePageSize() {
  std::size_t size = std::size_t{2} << 20;
  if (std::FILE* f = std::fopen("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size", "re")) {
    unsigned long long told = 0;
    const auto page = static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
    // A power of two from a small page to a gigabyte: anything else is not a
    // size this could align to.
    if (std::fscanf(f, "%llu", &told) == 1 && told >= page && told <= (1ull << 30) && (told & (told - 1)) == 0)
      size = static_cast<std::size_t>(told);
    std::fclose(f);
  }
  return size;
}

inline std::size_t LargePageSize() {
  static const std::size_t size = ReadLargePageSize();
  return size;
}

}  // namespace posix
