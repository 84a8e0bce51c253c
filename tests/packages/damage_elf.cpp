// Damaged and foreign files for the ELF resource reader: each with the
// reason that it gives.
#include <sys/stat.h>

#include <stdexcept>

#include "support.h"

namespace pkgtest {

Bytes CrashingPackage() {
  Bytes lib = ReadFile(std::string(VENNICK_PACKAGE_DIR) + "/vennickpkg5.so");
  auto le64 = [&](std::size_t At) { return std::uint64_t{Le32(lib, At + 4)} << 32 | Le32(lib, At); };
  // The dynamic section, found through the section table (a 64-bit file).
  const std::size_t table = le64(0x28), entry = Le16(lib, 0x3A), count = Le16(lib, 0x3C);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t s = table + i * entry;
    if (Le32(lib, s + 4) != 6) continue;  // SHT_DYNAMIC
    const std::size_t at = le64(s + 0x18), size = le64(s + 0x20);
    // The start-up routines' table moved onto the file's first bytes, which
    // the loader then calls as addresses.
    for (std::size_t d = at; d + 16 <= at + size; d += 16)
      if (le64(d) == 25) {  // DT_INIT_ARRAY
        std::fill_n(lib.begin() + static_cast<long>(d + 8), 8, Byte{0});
        return lib;
      }
  }
  throw std::runtime_error("no start-up table in vennickpkg5.so");
}

std::vector<DamagedFile> FormatDamagedFiles(const ScratchDir& Dir) {
  const Bytes lib = ReadFile(std::string(VENNICK_PACKAGE_DIR) + "/vennickpkg5.so");
  const Bytes res = ReadFile(std::string(VENNICK_RES_DIR) + "/vennickpkg5.res");
  // The .res bytes lie whole in their section.
  const std::size_t section = OffsetOf(lib, res);
  if (section == std::string::npos) throw std::runtime_error("no resource section in vennickpkg5.so");
  auto cut = [&](std::size_t Length) { return Bytes(lib.begin(), lib.begin() + static_cast<long>(Length)); };

  Bytes badEntry = lib;
  badEntry[section + 32 + 4] = 0x10;  // header size of the first entry below the minimum
  Bytes badSizes = lib;
  for (std::size_t i = 32; i < 40; ++i) badSizes[section + i] = 0xFF;  // the first entry's sizes
  Bytes badTable = lib;
  std::fill(badTable.begin() + 0x28, badTable.begin() + 0x30, 0xEE);  // section table far beyond the end

  const std::vector<DamagedContent> written = {
      {"text", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, "not an ELF shared library"},
      {"empty", Bytes{}, "not an ELF shared library"},
      {"elf-header-only", cut(20), "truncated ELF header"},
      {"cut-in-the-resources", cut(section + 100), "truncated ELF section table"},
      {"cut-further-on", cut(section + 200), "truncated ELF section table"},
      {"bad-section-table", badTable, "truncated ELF section table"},
      {"bad-entry", badEntry, "bad resource header size"},
      {"bad-sizes", badSizes, "bad resource header size"},
  };
  std::vector<DamagedFile> all = WriteDamaged(Dir, written);
  // Never read: a device or a pipe has no end (or no beginning).
  if (mkfifo((Dir / "fifo").c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
  all.push_back({"fifo", Dir / "fifo", "not a regular file"});
  all.push_back({"zero-device", "/dev/zero", "not a regular file"});
  all.push_back({"random-device", "/dev/urandom", "not a regular file"});
  return all;
}

}  // namespace pkgtest
