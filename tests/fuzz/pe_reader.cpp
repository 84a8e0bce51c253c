// The PE reader on hostile bytes, as a module file that the package host is
// asked about: it names a reason or reads resources that the bytes can hold.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "../../platform/win32/peimage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  peimage::TMemorySource file(reinterpret_cast<const Byte*>(Data), Size);
  std::vector<TResource> resources;
  AnsiString error;
  if (!peimage::ReadResources(file, resources, error)) {
    if (error.empty() || !resources.empty()) std::abort();
    return 0;
  }
  // Every resource takes an entry of 8 bytes in a table of its own, and its
  // bytes are its own: a directory that lists more than that has been read
  // more than once. Its names count with its bytes: what the reader builds,
  // and the time it takes to build it, grow with the file and no faster.
  std::size_t total = 0;
  for (const TResource& r : resources) total += r.Data.size() + r.Type.Name.size() + r.Name.Name.size();
  if (resources.size() > Size / 8 || total > Size) std::abort();
  return 0;
}
