// The resource reader against damaged input: it must give a clean error and
// read nothing beyond the bytes it was given (each input sits in a heap block
// of exactly its size, so that the address sanitizer sees any overread).
#include <gtest/gtest.h>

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

// Files that are no package, or damaged ones, of this system's format: the
// reader names its reason for each.
TEST(ModuleResources, NonPackagesAndDamagedFilesGiveAReason) {
  ScratchDir dir;
  for (const DamagedFile& f : DamagedFiles(dir)) {
    std::vector<TResource> all;
    AnsiString error;
    EXPECT_FALSE(ReadModuleResources(f.Path, all, error)) << f.What;
    EXPECT_EQ(error, f.Error) << f.What;
    EXPECT_TRUE(all.empty()) << f.What;
  }
}

}  // namespace
