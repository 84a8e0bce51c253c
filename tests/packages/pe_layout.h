// Where the parts of a PE image lie in its file, read from its own headers,
// for the suites that damage one.
#pragma once

#include <stdexcept>
#include <string>

#include "support.h"

namespace pkgtest {

inline void Put32(Bytes& B, std::size_t At, std::uint32_t V) {
  for (int i = 0; i < 4; ++i) B.at(At + static_cast<std::size_t>(i)) = static_cast<Byte>(V >> (8 * i));
}

// Where the image's parts lie in its file.
struct TLayout {
  std::size_t SectionCount = 0;  // offset of the file header's count of sections
  std::size_t SectionTableEnd = 0;
  std::size_t ResourcesAt = 0;  // the resource section's raw data
  std::uint32_t ResourcesRva = 0;
  std::size_t ResourcesSize = 0;           // of its raw data
  std::size_t OptionalAt = 0;              // the optional header
  std::size_t ResourcesDirectorySize = 0;  // the size its data directory gives
};

inline TLayout LayoutOf(const Bytes& Image) {
  TLayout l;
  const std::size_t pe = Le32(Image, 0x3C);
  l.SectionCount = pe + 6;
  const std::size_t count = Le16(Image, pe + 6), optional = Le16(Image, pe + 20);
  const std::size_t table = pe + 24 + optional;
  l.OptionalAt = pe + 24;
  // The resources' data directory, after the fixed fields of a 32-bit image.
  l.ResourcesDirectorySize = Le32(Image, l.OptionalAt + 96 + 20);
  l.SectionTableEnd = table + count * 40;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t s = table + i * 40;
    if (std::string(reinterpret_cast<const char*>(&Image.at(s)), 5) != ".rsrc") continue;
    l.ResourcesRva = Le32(Image, s + 12);
    l.ResourcesSize = Le32(Image, s + 16);
    l.ResourcesAt = Le32(Image, s + 20);
    return l;
  }
  throw std::runtime_error("no .rsrc section");
}

}  // namespace pkgtest
