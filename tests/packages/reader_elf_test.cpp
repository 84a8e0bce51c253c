// The ELF resource reader: a package carries the resource compiler's .res
// bytes in a section of their own, and the reader reads them by ranges, only
// the headers and the sections it needs, however large the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string_view>

#include "support.h"

using namespace pkgtest;

namespace {

TEST(ElfPackage, SectionHoldsTheResourceCompilersOutputUnchanged) {
  for (const PackageCase& p : Packages()) {
    const Bytes res = ReadFile(std::string(VENNICK_RES_DIR) + "/" + p.Name + ".res");
    EXPECT_NE(OffsetOf(ReadFile(p.Path()), res), std::string::npos) << p.Name;
  }
}

// Bytes this process has read from files so far.
std::uint64_t BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  throw std::runtime_error("no rchar in /proc/self/io");
}

// The reader looks at the magic first and then reads only the ELF headers and
// the two sections it needs, however large the file is around them.
TEST(ModuleResources, ReadsOnlyTheHeadersAndTheSectionsItNeeds) {
  ScratchDir dir;
  const std::string pkg = std::string(VENNICK_PACKAGE_DIR) + "/vennickpkg5.so";
  const auto pkgSize = std::filesystem::file_size(pkg);
  constexpr std::uintmax_t Large = std::uintmax_t{256} << 20;  // sparse: takes no room on disk
  std::filesystem::copy_file(pkg, dir / "large.so");
  std::filesystem::resize_file(dir / "large.so", Large);
  WriteFile(dir / "large.txt", std::string("not a package\n"));
  std::filesystem::resize_file(dir / "large.txt", Large);

  std::vector<TResource> all;
  AnsiString error;
  std::uint64_t before = BytesRead();
  EXPECT_TRUE(ReadModuleResources(dir / "large.so", all, error)) << error;
  EXPECT_EQ(all.size(), 7u);
  EXPECT_LT(BytesRead() - before, pkgSize) << "read more than the package itself holds";

  before = BytesRead();
  EXPECT_FALSE(ReadModuleResources(dir / "large.txt", all, error));
  EXPECT_EQ(error, "not an ELF shared library");
  // The identification is 16 bytes; reading /proc/self/io counts too.
  EXPECT_LE(BytesRead() - before, 4096u) << "read on beyond the ELF identification";
}

// A shared library as another architecture's linker lays it out, reduced to
// what the reader looks at: the identification, the header, the section
// names and the resource section, in the class and byte order given. The
// compiled resources inside are the same bytes whatever the machine.
Bytes ForeignElf(bool Is64, bool Big, const Bytes& Res) {
  Bytes f;
  auto put = [&](std::size_t At, std::uint64_t V, int Size) {
    if (f.size() < At + Size) f.resize(At + Size);
    for (int i = 0; i < Size; ++i) f[At + i] = static_cast<std::uint8_t>(V >> 8 * (Big ? Size - 1 - i : i));
  };
  const std::size_t word = Is64 ? 8 : 4, head = Is64 ? 64 : 52, entry = Is64 ? 64 : 40;
  const std::string_view names("\0.shstrtab\0.winres\0", 20);
  const std::size_t namesAt = head, resAt = namesAt + names.size();
  const std::size_t tableAt = (resAt + Res.size() + 7) & ~std::size_t{7};

  f.resize(head);
  f[0] = 0x7F, f[1] = 'E', f[2] = 'L', f[3] = 'F';
  f[4] = Is64 ? 2 : 1;
  f[5] = Big ? 2 : 1;
  f[6] = 1;                                // the ELF version
  put(16, 3, 2);                           // a shared object
  put(18, Is64 ? (Big ? 22 : 62) : 3, 2);  // S/390, x86-64 or i386
  put(20, 1, 4);
  put(Is64 ? 0x28 : 0x20, tableAt, static_cast<int>(word));
  put(Is64 ? 0x34 : 0x28, head, 2);
  put(Is64 ? 0x3A : 0x2E, entry, 2);
  put(Is64 ? 0x3C : 0x30, 3, 2);  // the null section, the names, the resources
  put(Is64 ? 0x3E : 0x32, 1, 2);
  f.resize(namesAt);
  f.insert(f.end(), names.begin(), names.end());
  f.insert(f.end(), Res.begin(), Res.end());
  f.resize(tableAt + 3 * entry);
  auto section = [&](std::size_t I, std::uint32_t Name, std::uint32_t Type, std::size_t Off, std::size_t Size) {
    const std::size_t at = tableAt + I * entry;
    put(at, Name, 4);
    put(at + 4, Type, 4);
    put(at + (Is64 ? 0x18 : 0x10), Off, static_cast<int>(word));
    put(at + (Is64 ? 0x20 : 0x14), Size, static_cast<int>(word));
  };
  section(1, 1, 3, namesAt, names.size());  // .shstrtab, a string table
  section(2, 11, 1, resAt, Res.size());     // .winres, program bits
  return f;
}

// A package built for another architecture reads as one built here: big-
// and little-endian, 32- and 64-bit alike.
TEST(ModuleResources, ReadsEveryClassAndByteOrder) {
  ScratchDir dir;
  const Bytes res = ReadFile(std::string(VENNICK_RES_DIR) + "/vennickpkg5.res");
  std::vector<TResource> want;
  AnsiString error;
  ASSERT_TRUE(ReadResFile(res.data(), res.size(), want, error)) << error;
  ASSERT_EQ(want.size(), 7u);

  struct Case {
    const char* What;
    bool Is64, Big;
  };
  for (const Case& c : {Case{"s390x", true, true}, Case{"x86-64", true, false}, Case{"i386", false, false},
                        Case{"32-bit big-endian", false, true}}) {
    const std::string path = dir / (std::string(c.What) + ".so");
    WriteFile(path, ForeignElf(c.Is64, c.Big, res));
    std::vector<TResource> got;
    ASSERT_TRUE(ReadModuleResources(path.c_str(), got, error)) << c.What << ": " << error;
    ASSERT_EQ(got.size(), want.size()) << c.What;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].Type, want[i].Type) << c.What;
      EXPECT_EQ(got[i].Name, want[i].Name) << c.What;
      EXPECT_EQ(got[i].Data, want[i].Data) << c.What;
    }
  }

  Bytes unknownOrder = ForeignElf(true, true, res);
  unknownOrder[5] = 3;
  WriteFile(dir / "unknown.so", unknownOrder);
  std::vector<TResource> got;
  EXPECT_FALSE(ReadModuleResources((dir / "unknown.so").c_str(), got, error));
  EXPECT_EQ(error, "unknown ELF byte order");
}

}  // namespace
