// The ELF resource reader: a package carries the resource compiler's .res
// bytes in a section of their own, and the reader reads them by ranges, only
// the headers and the sections it needs, however large the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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

}  // namespace
