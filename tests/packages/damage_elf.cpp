// Damaged and foreign files for the ELF resource reader: each with the
// reason that it gives.
#include <sys/stat.h>

#include <stdexcept>

#include "support.h"

namespace pkgtest {

namespace {

// The numbers of an ELF file, in its own class and byte order: a package of
// s390x is big-endian, one of i386 is 32-bit.
struct TElfNumbers {
  const Bytes& File;
  bool Is64 = File.at(4) == 2;
  bool Big = File.at(5) == 2;
  std::size_t Word() const { return Is64 ? 8 : 4; }
  // A number of Size bytes at Offset; the offsets, sizes and tags read here
  // fit in a size_t wherever the file itself does.
  std::size_t At(std::size_t Offset, std::size_t Size) const {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < Size; ++i) v |= std::uint64_t{File.at(Offset + i)} << 8 * (Big ? Size - 1 - i : i);
    return static_cast<std::size_t>(v);
  }
};

}  // namespace

Bytes CrashingPackage() {
  Bytes lib = ReadFile(std::string(VENNICK_PACKAGE_DIR) + "/vennickpkg5.so");
  const TElfNumbers n{lib};
  const std::size_t word = n.Word();
  // The dynamic section, found through the section table.
  const std::size_t table = n.At(n.Is64 ? 0x28 : 0x20, word), entry = n.At(n.Is64 ? 0x3A : 0x2E, 2),
                    count = n.At(n.Is64 ? 0x3C : 0x30, 2);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t s = table + i * entry;
    if (n.At(s + 4, 4) != 6) continue;  // SHT_DYNAMIC
    const std::size_t at = n.At(s + (n.Is64 ? 0x18 : 0x10), word), size = n.At(s + (n.Is64 ? 0x20 : 0x14), word);
    // The start-up routines' table moved onto the file's first bytes, which
    // the loader then calls as addresses.
    for (std::size_t d = at; d + 2 * word <= at + size; d += 2 * word)
      if (n.At(d, word) == 25) {  // DT_INIT_ARRAY
        std::fill_n(lib.begin() + static_cast<long>(d + word), word, Byte{0});
        return lib;
      }
  }
  throw std::runtime_error("no start-up table in vennickpkg5.so");
}

std::size_t CutInsideTheLoadersHeaders(const Bytes& Library) {
  // Half of the program headers: the loader cannot read what it maps.
  const TElfNumbers n{Library};
  const std::size_t at = n.At(n.Is64 ? 0x20 : 0x1C, n.Word());
  return at + n.At(n.Is64 ? 0x36 : 0x2A, 2) * n.At(n.Is64 ? 0x38 : 0x2C, 2) / 2;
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
