// The package description decoded from hostile bytes: never longer than its
// characters, and 7-bit text without a zero.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string text = DecodeDescription(std::vector<std::uint8_t>(Data, Data + Size));
  if (text.size() > Size / 2) std::abort();
  for (const char c : text)
    if (c == '\0' || static_cast<unsigned char>(c) >= 0x80) std::abort();
  return 0;
}
