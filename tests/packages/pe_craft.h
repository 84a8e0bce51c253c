// PE images made from nothing, for the cases that need a part of one placed
// exactly: the headers of a 32-bit DLL and one section, .rsrc, that holds a
// resource directory given byte by byte.
#pragma once

#include <string>

#include "pe_layout.h"
#include "support.h"

namespace pkgtest {

// Where the section's raw data lie in the file and in the image.
constexpr std::uint32_t CraftedRawAt = 0x200, CraftedRva = 0x1000;

// The image: headers, then Section as the raw data of .rsrc, whose data
// directory gives DirectorySize bytes (all of Section when 0), then Tail
// bytes of the file that no section holds.
inline Bytes CraftedImage(const Bytes& Section, std::uint32_t DirectorySize = 0, std::size_t Tail = 0) {
  Bytes b(CraftedRawAt + Section.size() + Tail, 0);
  b[0] = 'M';
  b[1] = 'Z';
  const std::size_t pe = 0x40, optional = pe + 24, table = optional + 224;
  Put32(b, 0x3C, pe);
  std::copy_n("PE\0\0", 4, b.begin() + pe);
  b[pe + 4] = 0x4C;  // i386
  b[pe + 5] = 0x01;
  b[pe + 6] = 1;      // one section
  b[pe + 20] = 224;   // the optional header with its 16 data directories
  b[pe + 22] = 0x02;  // an executable DLL
  b[pe + 23] = 0x21;
  b[optional] = 0x0B;  // a 32-bit image
  b[optional + 1] = 0x01;
  Put32(b, optional + 28, 0x10000000);                                                        // image base
  Put32(b, optional + 32, 0x1000);                                                            // section alignment
  Put32(b, optional + 36, 0x200);                                                             // file alignment
  b[optional + 40] = 4;                                                                       // system version 4.0
  Put32(b, optional + 56, CraftedRva + 0x1000 + static_cast<std::uint32_t>(Section.size()));  // image size
  Put32(b, optional + 60, CraftedRawAt);                                                      // headers size
  b[optional + 68] = 2;                                                                       // a GUI program's
  Put32(b, optional + 92, 16);
  Put32(b, optional + 96 + 16, CraftedRva);
  Put32(b, optional + 96 + 20, DirectorySize != 0 ? DirectorySize : static_cast<std::uint32_t>(Section.size()));
  std::copy_n(".rsrc", 5, b.begin() + table);
  Put32(b, table + 8, static_cast<std::uint32_t>(Section.size()));  // its size in memory
  Put32(b, table + 12, CraftedRva);
  Put32(b, table + 16, static_cast<std::uint32_t>(Section.size()));  // its raw data
  Put32(b, table + 20, CraftedRawAt);
  Put32(b, table + 36, 0x40000040);  // initialised data, read
  std::copy(Section.begin(), Section.end(), b.begin() + CraftedRawAt);
  return b;
}

// A resource directory of one resource, RCDATA PACKAGEINFO of language 0,
// whose data entry gives DataSize bytes (all of Data when 0); Data follows
// the directory and ends the section.
inline Bytes PackageInfoDirectory(const Bytes& Data, std::uint32_t DataSize = 0) {
  const std::string name = "PACKAGEINFO";
  const std::size_t types = 0, names = 24, languages = 48, entry = 72, text = 88, bytes = text + 2 + 2 * name.size();
  Bytes s(bytes, 0);
  auto table = [&](std::size_t At, bool Named, std::uint32_t Id, std::uint32_t Target) {
    s[At + (Named ? 12 : 14)] = 1;
    Put32(s, At + 16, Id);
    Put32(s, At + 20, Target);
  };
  table(types, false, RT_RCDATA, 0x80000000u | names);
  table(names, true, 0x80000000u | text, 0x80000000u | languages);
  table(languages, false, 0, entry);
  Put32(s, entry, CraftedRva + static_cast<std::uint32_t>(bytes));
  Put32(s, entry + 4, DataSize != 0 ? DataSize : static_cast<std::uint32_t>(Data.size()));
  s[text] = static_cast<Byte>(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) s[text + 2 + 2 * i] = static_cast<Byte>(name[i]);
  s.insert(s.end(), Data.begin(), Data.end());
  return s;
}

// A manifest that requires vcl50 and contains one unit, x.
inline Bytes CraftedManifest() {
  return {0x01, 0x00, 0x00, 0x4C, 1, 0, 0, 0, 0xB8, 'v', 'c', 'l', '5', '0', 0, 1, 0, 0, 0, 0x03, 0x12, 'x', 0};
}

}  // namespace pkgtest
