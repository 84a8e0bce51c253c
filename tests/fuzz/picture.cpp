// The palette picture's file header, made from a hostile bitmap: a file is
// the bitmap behind a header that points within it, or a reason is given.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::vector<std::uint8_t> bitmap(Data, Data + Size);
  std::vector<std::uint8_t> file;
  std::string error;
  if (!PictureFile(bitmap, file, error)) {
    if (error.empty() || !file.empty()) std::abort();
    return 0;
  }
  const auto le32 = [&](std::size_t At) {
    return static_cast<std::uint32_t>(file[At] | file[At + 1] << 8 | file[At + 2] << 16) |
           static_cast<std::uint32_t>(file[At + 3]) << 24;
  };
  if (file.size() != 14 + Size || file[0] != 'B' || file[1] != 'M') std::abort();
  if (le32(2) != file.size() || le32(10) < 14 + 40 || le32(10) > file.size()) std::abort();
  return 0;
}
