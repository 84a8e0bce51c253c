// Damaged and foreign files for the Windows resource reader: each with the
// reason that it gives. The damage is placed by the image's own headers.
#include <algorithm>
#include <stdexcept>

#include "pe_layout.h"
#include "support.h"

namespace pkgtest {

// The image with its resource directory rewritten in place: every type leads
// to one table of names, every name to one table of languages, every
// language to one resource. No loop, but N types, N names and N languages
// spell N * N * N resources out of a few kilobytes.
Bytes SharedDirectories(const Bytes& Image) {
  Bytes b = Image;
  const TLayout l = LayoutOf(Image);
  const std::size_t size = std::min<std::size_t>(l.ResourcesSize, l.ResourcesDirectorySize);
  const std::size_t n = std::min<std::size_t>(100, (size - 64) / 24);
  if (n < 10) throw std::runtime_error("no room for a shared directory");
  auto table = [&](std::size_t At, std::uint32_t Target) {
    std::fill_n(b.begin() + static_cast<long>(l.ResourcesAt + At), 16, Byte{0});
    b.at(l.ResourcesAt + At + 14) = static_cast<Byte>(n);
    for (std::size_t i = 0; i < n; ++i) {
      Put32(b, l.ResourcesAt + At + 16 + i * 8, static_cast<std::uint32_t>(i + 1));
      Put32(b, l.ResourcesAt + At + 20 + i * 8, Target);
    }
  };
  const std::size_t names = 16 + 8 * n, languages = 2 * names, data = 3 * names;
  table(0, 0x80000000u | static_cast<std::uint32_t>(names));
  table(names, 0x80000000u | static_cast<std::uint32_t>(languages));
  table(languages, static_cast<std::uint32_t>(data));
  // The one resource: the 16 bytes of its own data entry.
  Put32(b, l.ResourcesAt + data, l.ResourcesRva + static_cast<std::uint32_t>(data));
  Put32(b, l.ResourcesAt + data + 4, 16);
  return b;
}

Bytes CrashingPackage() {
  const std::string pkg = std::string(VENNICK_PACKAGE_DIR) + "/vennickpkg5.dll";
  Bytes dll = ReadFile(pkg);
  const TLayout l = LayoutOf(dll);
  // Where a relative address lies in the file, by the section table.
  const std::size_t table = l.SectionTableEnd - Le16(dll, l.SectionCount) * std::size_t{40};
  auto at = [&](std::uint32_t Rva) {
    for (std::size_t s = table; s < l.SectionTableEnd; s += 40) {
      const std::uint32_t va = Le32(dll, s + 12), size = Le32(dll, s + 16);
      if (Rva >= va && Rva - va < size) return std::size_t{Le32(dll, s + 20)} + (Rva - va);
    }
    throw std::runtime_error("an address outside every section");
  };
  // An invalid instruction in the bytes of a resource that nothing reads, in
  // a section that is no code...
  const std::size_t options = OffsetOf(dll, Resource(ResourcesOf(pkg), RT_RCDATA, "PACKAGEOPTIONS").Data);
  if (options == std::string::npos) throw std::runtime_error("no PACKAGEOPTIONS in vennickpkg5.dll");
  dll.at(options) = 0x0F;  // ud2
  dll.at(options + 1) = 0x0B;
  // ... is where the export Initialize leads: the system loads the package
  // as it is, and the host's call of it faults.
  const std::size_t exports = at(Le32(dll, l.OptionalAt + 96));
  const std::size_t names = Le32(dll, exports + 0x18);
  const std::size_t functions = at(Le32(dll, exports + 0x1C)), nameTable = at(Le32(dll, exports + 0x20)),
                    ordinals = at(Le32(dll, exports + 0x24));
  for (std::size_t i = 0; i < names; ++i) {
    const std::size_t name = at(Le32(dll, nameTable + 4 * i));
    if (std::string(reinterpret_cast<const char*>(&dll.at(name))) != "Initialize") continue;
    Put32(dll, functions + 4 * std::size_t{Le16(dll, ordinals + 2 * i)},
          l.ResourcesRva + static_cast<std::uint32_t>(options - l.ResourcesAt));
    return dll;
  }
  throw std::runtime_error("no export Initialize in vennickpkg5.dll");
}

std::size_t CutInsideTheLoadersHeaders(const Bytes&) {
  // The first 600 bytes: the headers end beyond them in every PE file the
  // build makes.
  return 600;
}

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

  // The size of the headers, which the system maps first, told to run on
  // far past the end of the file.
  Bytes badHeaders = dll;
  Put32(badHeaders, l.OptionalAt + 60, 0x00400400);

  const std::vector<DamagedContent> written = {
      {"text", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, "not a PE image"},
      {"empty", Bytes{}, "not a PE image"},
      {"dos-header-only", cut(64), "not a PE image"},
      {"headers-only", cut(l.SectionTableEnd), "truncated resource section"},
      {"cut-in-the-resources", cut(l.ResourcesAt + 100), "truncated resource section"},
      {"bad-section-table", badTable, "truncated PE section table"},
      {"bad-directory", badDirectory, "truncated resource directory"},
      {"bad-entry", badEntry, "truncated resource data"},
      {"bad-headers-size", badHeaders, "bad PE header size"},
      {"shared-directories", SharedDirectories(dll), "bad resource directory"},
  };
  std::vector<DamagedFile> all = WriteDamaged(Dir, written);
  all.push_back({"null-device", "NUL", "not a regular file"});
  return all;
}

}  // namespace pkgtest
