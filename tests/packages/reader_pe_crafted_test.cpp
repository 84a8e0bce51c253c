// The PE reader on images made to the byte: each bound that it keeps, shown
// by a file that only that bound refuses. The reader runs on every system
// (a host reads a Windows package anywhere); on Windows, where it is how the
// package host reads a package, the host's own commands are run on the files
// as well.
#include <gtest/gtest.h>

#include "../../platform/win32/peimage.h"
#include "pe_craft.h"
#include "support.h"

using namespace pkgtest;

namespace {

struct Read {
  bool Ok;
  std::vector<TResource> Resources;
  std::string Error;
};

Read ReadImage(const Bytes& Image) {
  peimage::TMemorySource file(Image.data(), Image.size());
  Read r{};
  AnsiString error;
  r.Ok = peimage::ReadResources(file, r.Resources, error);
  r.Error = std::string(error);
  return r;
}

// One type, whose Count names all point at one text of Length characters,
// each name with a language and a resource of no bytes of its own.
Bytes SharedNameDirectory(std::size_t Count, std::size_t Length) {
  const std::size_t names = 24, languages = names + 16 + 8 * Count, entries = languages + 24 * Count,
                    text = entries + 16 * Count;
  Bytes s(text + 2 + 2 * Length, 0);
  s[14] = 1;
  Put32(s, 16, RT_RCDATA);
  Put32(s, 20, 0x80000000u | names);
  s[names + 12] = static_cast<Byte>(Count);
  s[names + 13] = static_cast<Byte>(Count >> 8);
  for (std::size_t i = 0; i < Count; ++i) {
    Put32(s, names + 16 + 8 * i, 0x80000000u | static_cast<std::uint32_t>(text));
    Put32(s, names + 20 + 8 * i, 0x80000000u | static_cast<std::uint32_t>(languages + 24 * i));
    s[languages + 24 * i + 14] = 1;
    Put32(s, languages + 24 * i + 20, static_cast<std::uint32_t>(entries + 16 * i));
    Put32(s, entries + 16 * i, CraftedRva);  // no bytes, at the start of the section
  }
  s[text] = static_cast<Byte>(Length);
  s[text + 1] = static_cast<Byte>(Length >> 8);
  for (std::size_t i = 0; i < Length; ++i) s[text + 2 + 2 * i] = 'A';
  return s;
}

struct Crafted {
  const char* What;
  Bytes Image;
  const char* Error;  // nullptr: read
};

std::vector<Crafted> CraftedFiles() {
  const Bytes manifest = CraftedManifest();
  const auto size = static_cast<std::uint32_t>(manifest.size());
  const std::uint32_t section = static_cast<std::uint32_t>(PackageInfoDirectory(manifest).size());
  return {
      {"whole", CraftedImage(PackageInfoDirectory(manifest)), nullptr},
      // The file goes on after the section: a range that runs out of the
      // section's raw data still lies within the file, in bytes that are no
      // part of the section.
      {"resource-past-the-raw-data", CraftedImage(PackageInfoDirectory(manifest, size + 1), 0, 64),
       "truncated resource data"},
      {"directory-past-the-raw-data", CraftedImage(PackageInfoDirectory(manifest), section + 1, 64),
       "truncated resource section"},
      // Sharing costs nothing while what is built fits in the file...
      {"short-shared-name", CraftedImage(SharedNameDirectory(200, 4)), nullptr},
      // ... and one long name spelled out for each entry does not.
      {"long-shared-name", CraftedImage(SharedNameDirectory(200, 2000)), "bad resource directory"},
  };
}

TEST(CraftedImage, TheReaderKeepsItsBounds) {
  for (const Crafted& c : CraftedFiles()) {
    const Read r = ReadImage(c.Image);
    if (c.Error == nullptr) {
      EXPECT_TRUE(r.Ok) << c.What << ": " << r.Error;
      continue;
    }
    EXPECT_FALSE(r.Ok) << c.What;
    EXPECT_EQ(r.Error, c.Error) << c.What;
    EXPECT_TRUE(r.Resources.empty()) << c.What;
  }
  const Read whole = ReadImage(CraftedFiles()[0].Image);
  ASSERT_EQ(whole.Resources.size(), 1u);
  EXPECT_EQ(whole.Resources[0].Name, TResId::Of("PACKAGEINFO"));
  EXPECT_EQ(whole.Resources[0].Data, CraftedManifest());
  EXPECT_EQ(ReadImage(CraftedFiles()[3].Image).Resources.size(), 200u);
}

TEST(CraftedImage, TheHostRefusesWhatTheReaderRefuses) {
  if (std::string(VENNICK_MODULE_SUFFIX) != ".dll") GTEST_SKIP() << "the host reads ELF packages on this system";
  ScratchDir dir;
  for (const Crafted& c : CraftedFiles()) {
    const std::string path = dir / (std::string(c.What) + VENNICK_MODULE_SUFFIX);
    WriteFile(path, c.Image);
    const HostRun info = RunHost({"info", path}), resource = RunHost({"resource", path, "RCDATA", "PACKAGEINFO"});
    for (const HostRun& r : {info, resource}) ASSERT_TRUE(r.Exited) << c.What;
    if (c.Error != nullptr) {
      const std::string says = "vennick-host: " + path + ": not a package: " + c.Error + "\n";
      EXPECT_EQ(info.Err, says) << c.What;
      EXPECT_EQ(resource.Err, says) << c.What;
      EXPECT_EQ(info.Status, 1) << c.What;
      EXPECT_EQ(resource.Status, 1) << c.What;
      EXPECT_EQ(info.Out + resource.Out, "") << c.What;
    } else if (std::string(c.What) == "whole") {
      EXPECT_EQ(info.Status, 0) << info.Err;
      EXPECT_NE(info.Out.find("requires: vcl50 (hash 0xB8)\ncontains: x (unit flags 0x03"), std::string::npos)
          << info.Out;
      EXPECT_NE(info.Out.find("\nRCDATA PACKAGEINFO 0x0000 23\n"), std::string::npos) << info.Out;
      EXPECT_EQ(Bytes(resource.Out.begin(), resource.Out.end()), CraftedManifest());
    }
  }
}

}  // namespace
