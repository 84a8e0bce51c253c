// The package manifest decoder on hostile bytes.
#include "manifest.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::vector<std::uint8_t> bytes(Data, Data + Size);
  Manifest manifest;
  std::string error;
  if (!DecodeManifest(bytes, manifest, error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  // Every unit takes at least a hash byte, one name byte and its end.
  const std::size_t units = manifest.Requires.size() + manifest.Contains.size();
  if (units * 3 + 12 > Size) std::abort();
  DescribePackageFlags(manifest.Flags);
  for (const ManifestUnit& u : manifest.Contains) DescribeUnitFlags(u.Flags);
  return 0;
}
