// The resource reader on hostile bytes: a compiled resource file as it
// stands, or (when the bytes start as an ELF file does) a module file whose
// resource section it finds by itself.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/packages.h"

namespace {

// The module reader takes a file name; a memory file keeps the disk out of it.
bool ReadAsModule(const std::uint8_t* Data, std::size_t Size, std::vector<TResource>& Resources, AnsiString& Error) {
  static const int Fd = memfd_create("module", MFD_CLOEXEC);
  if (Fd < 0 || ftruncate(Fd, 0) != 0 || pwrite(Fd, Data, Size, 0) != static_cast<ssize_t>(Size)) std::abort();
  return ReadModuleResources("/proc/self/fd/" + std::to_string(Fd), Resources, Error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  std::vector<TResource> resources;
  AnsiString error;
  const bool elf = Size >= 4 && std::memcmp(Data,
                                            "\x7f"
                                            "ELF",
                                            4) == 0;
  const bool ok = elf ? ReadAsModule(Data, Size, resources, error)
                      : ReadResFile(reinterpret_cast<const Byte*>(Data), Size, resources, error);
  // A refusal gives its reason, and a file read gives what it holds.
  if (!ok && error.empty()) std::abort();
  if (!ok) return 0;
  std::size_t total = 0;
  for (const TResource& r : resources) {
    // Names count with the bytes: each entry's are its own in a .res file.
    total += r.Data.size() + r.Type.Name.size() + r.Name.Name.size();
    if (FindResource(resources, r.Type, r.Name) == nullptr) std::abort();
  }
  if (!elf && total > Size) std::abort();
  return 0;
}
