// The Windows resource reader against a damaged resource section: the system
// maps the file and reads its resource directory only once the reader has
// found every part of it within the file, so that any damage is read or
// refused cleanly, never followed out of the file.
#include <gtest/gtest.h>

#include "pe_layout.h"
#include "support.h"

using namespace pkgtest;

namespace {

TEST(ModuleResources, AnyOverwrittenByteOfTheResourceSectionIsReadOrRefusedCleanly) {
  // The language module: a small image, so that every byte can be tried.
  const Bytes module = ReadFile(std::string(VENNICK_LANG_DIR) + "/vennickpkg5.es");
  const TLayout l = LayoutOf(module);
  ASSERT_GT(l.ResourcesSize, 0u);
  ScratchDir dir;
  const std::string path = dir / "damaged.es";
  std::size_t refused = 0;
  for (std::size_t at = l.ResourcesAt; at < l.ResourcesAt + l.ResourcesSize && at < module.size(); ++at) {
    for (Byte value : {Byte{0x00}, Byte{0xFF}}) {
      Bytes damaged = module;
      damaged[at] = value;
      WriteFile(path, damaged);
      std::vector<TResource> all;
      AnsiString error;
      if (!ReadModuleResources(path, all, error)) {
        ++refused;
        EXPECT_FALSE(error.empty()) << "byte " << at;
      }
      for (const TResource& r : all) ASSERT_LE(r.Data.size(), damaged.size()) << "byte " << at;
    }
  }
  EXPECT_GT(refused, 0u) << "no damage was ever refused";
}

}  // namespace
