// The resource reader against damaged input: it must give a clean error and
// read nothing beyond the bytes it was given (each input sits in a heap block
// of exactly its size, so that the address sanitizer sees any overread).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "support.h"

using namespace pkgtest;

namespace {

bool ReadExact(const Bytes& In, std::vector<TResource>& Out, AnsiString& Error) {
  std::unique_ptr<Byte[]> copy(new Byte[In.size() + (In.empty() ? 1 : 0)]);
  std::copy(In.begin(), In.end(), copy.get());
  return ReadResFile(copy.get(), In.size(), Out, Error);
}

Bytes PackageRes() { return ReadFile(std::string(VENNICK_RES_DIR) + "/vennickpkg5.res"); }

// Where a cut leaves only whole entries: at the start, and from the end of
// each entry's data to the end of its padding.
std::vector<bool> WholeCuts(const Bytes& Res) {
  std::vector<bool> whole(Res.size() + 1, false);
  whole[0] = true;
  for (std::size_t p = 0; p < Res.size();) {
    const std::size_t end = p + Le32(Res, p) + Le32(Res, p + 4);
    const std::size_t next = (end + 3) & ~std::size_t{3};
    for (std::size_t n = end; n <= next && n <= Res.size(); ++n) whole[n] = true;
    p = next;
  }
  return whole;
}

TEST(ResourceReader, EveryTruncationIsAnErrorUnlessItEndsOnAnEntry) {
  const Bytes res = PackageRes();
  const auto whole = WholeCuts(res);
  std::vector<TResource> all;
  AnsiString error;
  ASSERT_TRUE(ReadExact(res, all, error)) << error;
  ASSERT_EQ(all.size(), 7u);
  for (std::size_t n = 0; n < res.size(); ++n) {
    const Bytes cut(res.begin(), res.begin() + static_cast<long>(n));
    std::vector<TResource> some;
    error.clear();
    const bool ok = ReadExact(cut, some, error);
    EXPECT_EQ(ok, whole[n]) << "cut at " << n << ": " << error;
    if (!ok) {
      EXPECT_FALSE(error.empty()) << "cut at " << n;
    }
  }
}

// Any single byte overwritten anywhere: the reader either reads the file or
// names a reason, and never reads past the end (the sanitizer watches).
TEST(ResourceReader, AnyOverwrittenByteIsReadOrRefusedCleanly) {
  const Bytes res = PackageRes();
  for (std::size_t at = 0; at < res.size(); ++at) {
    for (Byte value : {Byte{0x00}, Byte{0x7F}, Byte{0xFF}}) {
      Bytes damaged = res;
      damaged[at] = value;
      std::vector<TResource> all;
      AnsiString error;
      if (!ReadExact(damaged, all, error)) {
        EXPECT_FALSE(error.empty()) << "byte " << at;
      }
      for (const TResource& r : all) ASSERT_LE(r.Data.size(), damaged.size()) << "byte " << at;
    }
  }
}

struct Damage {
  const char* What;
  std::size_t At;  // offset into the first real entry (which follows the 32-byte empty one)
  std::vector<Byte> Bytes;
  const char* Error;
};

void PrintTo(const Damage& D, std::ostream* Os) { *Os << D.What; }

class DamagedHeader : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedHeader, GivesItsReason) {
  Bytes res = PackageRes();
  std::copy(GetParam().Bytes.begin(), GetParam().Bytes.end(), res.begin() + 32 + static_cast<long>(GetParam().At));
  std::vector<TResource> all;
  AnsiString error;
  EXPECT_FALSE(ReadExact(res, all, error));
  EXPECT_EQ(error, GetParam().Error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedHeader,
    ::testing::Values(Damage{"DataSizeBeyondTheEnd", 0, {0xF0, 0xFF, 0xFF, 0xFF}, "truncated resource data"},
                      Damage{"HeaderSizeBeyondTheEnd", 4, {0xF0, 0xFF, 0xFF, 0xFF}, "bad resource header size"},
                      Damage{"HeaderSizeTooSmall", 4, {0x10, 0, 0, 0}, "bad resource header size"},
                      // the name (TVENNICK) runs on without its terminating zero to the end of the header
                      Damage{"NameOverrunsHeader", 28, std::vector<Byte>(20, 'A'), "bad resource type or name"}),
    [](const auto& p) { return std::string(p.param.What); });

TEST(ModuleResources, NonPackagesAndDamagedFilesGiveAReason) {
  ScratchDir dir;
  const Bytes lib = ReadFile(std::string(VENNICK_PACKAGE_DIR) + "/vennickpkg5.so");
  const Bytes res = PackageRes();
  const auto section =
      static_cast<std::size_t>(std::search(lib.begin(), lib.end(), res.begin(), res.end()) - lib.begin());
  ASSERT_LT(section, lib.size());

  Bytes badEntry = lib;
  badEntry[section + 32 + 4] = 0x10;  // header size of the first entry below the minimum
  Bytes badTable = lib;
  std::fill(badTable.begin() + 0x28, badTable.begin() + 0x30, 0xEE);  // section table far beyond the end

  const struct {
    const char* What;
    Bytes Content;
    const char* Error;
  } cases[] = {
      {"text", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, "not an ELF shared library"},
      {"empty", Bytes{}, "not an ELF shared library"},
      {"elf-header-only", Bytes(lib.begin(), lib.begin() + 20), "truncated ELF header"},
      {"cut-in-the-middle", Bytes(lib.begin(), lib.begin() + static_cast<long>(section + 100)),
       "truncated ELF section table"},
      {"bad-section-table", badTable, "truncated ELF section table"},
      {"bad-entry", badEntry, "bad resource header size"},
  };
  for (const auto& c : cases) {
    const std::string path = dir / c.What;
    WriteFile(path, c.Content);
    std::vector<TResource> all;
    AnsiString error;
    EXPECT_FALSE(ReadModuleResources(path, all, error)) << c.What;
    EXPECT_EQ(error, c.Error) << c.What;
  }
  std::vector<TResource> all;
  AnsiString error;
  EXPECT_FALSE(ReadModuleResources("/proc/self/exe", all, error));
  EXPECT_EQ(error, "no resource section");
}

// What is not a regular file is refused before anything is read from it: a
// device or a pipe would never end, or never begin.
TEST(ModuleResources, WhatIsNotARegularFileIsRefusedAtOnce) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  const struct {
    std::string Path;
    const char* Error;
  } cases[] = {
      {"/dev/zero", "not a regular file"},
      {"/dev/urandom", "not a regular file"},
      {dir / "fifo", "not a regular file"},
      {dir.Path(), "is a directory"},
      {dir / "missing", "cannot open: No such file or directory"},
  };
  for (const auto& c : cases) {
    std::vector<TResource> all;
    AnsiString error;
    EXPECT_FALSE(ReadModuleResources(c.Path, all, error)) << c.Path;
    EXPECT_EQ(error, c.Error) << c.Path;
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
