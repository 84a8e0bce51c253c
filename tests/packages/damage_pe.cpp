// Damaged and foreign files for the Windows resource reader: each with the
// reason that it gives. The damage is placed by the image's own headers.
#include <stdexcept>

#include "pe_layout.h"
#include "support.h"

namespace pkgtest {

std::vector<DamagedFile> FormatDamagedFiles(const ScratchDir& Dir) {
  const std::string pkg = std::string(VENNICK_PACKAGE_DIR) + "/vennickpkg5.dll";
  const Bytes dll = ReadFile(pkg);
  const TLayout l = LayoutOf(dll);
  auto cut = [&](std::size_t Length) { return Bytes(dll.begin(), dll.begin() + static_cast<long>(Length)); };

  Bytes badTable = dll;
  badTable.at(l.SectionCount) = badTable.at(l.SectionCount + 1) = 0xFF;  // far more sections than there are
  Bytes badDirectory = dll;
  badDirectory.at(l.ResourcesAt + 14) = badDirectory.at(l.ResourcesAt + 15) = 0xFF;  // the root's entries
  // The manifest's data entry (its bytes' address, then their size) told
  // that it runs on far past the end.
  const Bytes manifest = Resource(ResourcesOf(pkg), RT_RCDATA, "PACKAGEINFO").Data;
  const std::size_t data = OffsetOf(dll, manifest);
  Bytes entry(8);
  Put32(entry, 0, static_cast<std::uint32_t>(data - l.ResourcesAt) + l.ResourcesRva);
  Put32(entry, 4, static_cast<std::uint32_t>(manifest.size()));
  const std::size_t at = OffsetOf(dll, entry);
  if (data == std::string::npos || at == std::string::npos) throw std::runtime_error("no manifest entry");
  Bytes badEntry = dll;
  Put32(badEntry, at + 4, 0x7FFFFFF0);

  const std::vector<DamagedContent> written = {
      {"text", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, "not a PE image"},
      {"empty", Bytes{}, "not a PE image"},
      {"dos-header-only", cut(64), "not a PE image"},
      {"headers-only", cut(l.SectionTableEnd), "truncated resource section"},
      {"cut-in-the-resources", cut(l.ResourcesAt + 100), "truncated resource section"},
      {"bad-section-table", badTable, "truncated PE section table"},
      {"bad-directory", badDirectory, "truncated resource directory"},
      {"bad-entry", badEntry, "truncated resource data"},
  };
  std::vector<DamagedFile> all = WriteDamaged(Dir, written);
  all.push_back({"null-device", "NUL", "not a regular file"});
  return all;
}

}  // namespace pkgtest
