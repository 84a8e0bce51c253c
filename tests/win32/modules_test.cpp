// Modules and resources on the Windows backend, against a DLL of the tests'
// own (modules_probe.rc) beside the test program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

#include "platform/packages.h"

namespace {

std::string Lower(std::string S) {
  // Taking each character as unsigned char matters: tolower is undefined for negative values,
  // which a plain char above 127 can be.
  std::transform(S.begin(), S.end(), S.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return S;
}

// Loads the probe DLL afresh for each test and keeps the path the system reports for it, so the
// tests compare against that path and assume no directory.
class Modules : public ::testing::Test {
 protected:
  void SetUp() override {
    Probe = LoadLibrary("modules_probe.dll");
    ASSERT_NE(Probe, nullptr);
    char name[MAX_PATH + 1];
    const Cardinal length = GetModuleFileName(Probe, name, sizeof name);
    ASSERT_GT(length, 0u);
    // The length leaves out the terminating null, so exactly the path's characters are copied.
    Path.assign(name, length);
  }
  void TearDown() override {
    // TearDown also runs when an assertion in SetUp failed, and then there may be no module to
    // release.
    if (Probe != nullptr) {
      EXPECT_TRUE(FreeLibrary(Probe));
    }
  }
  HINSTANCE Probe = nullptr;
  std::string Path;
};

TEST_F(Modules, ALoadedModuleIsKnownByItsFileNameAndByAnyAddressInIt) {
  EXPECT_TRUE(Lower(Path).ends_with("\\modules_probe.dll")) << Path;
  EXPECT_EQ(ModuleFileName(Probe), Path);
  EXPECT_EQ(ModuleFileName(nullptr), "");
  // A module handle is the address where its image begins, so 0x100 bytes on is still inside it
  // but is not the handle itself.
  EXPECT_EQ(FindHInstance(reinterpret_cast<const char*>(Probe) + 0x100), Probe);
  EXPECT_EQ(FindHInstance(nullptr), nullptr);
}

TEST_F(Modules, AFileNameThatDoesNotFitIsCutAndTheWholeSizeReturned) {
  char cut[6];
  EXPECT_EQ(GetModuleFileName(Probe, cut, sizeof cut), sizeof cut);
  EXPECT_EQ(std::string(cut), Path.substr(0, sizeof cut - 1));
  // A null module gives 0 here, whereas the system's own call takes null for the running program.
  EXPECT_EQ(GetModuleFileName(nullptr, cut, sizeof cut), 0u);
}

TEST_F(Modules, WhatCannotBeLoadedOrReleasedSaysSo) {
  EXPECT_EQ(LoadLibrary("no-such-module.dll"), nullptr);
  EXPECT_FALSE(FreeLibrary(nullptr));
}

TEST_F(Modules, AResourceReadsTheSameLoadedAndFromTheFile) {
  // The closing zero is part of the resource, which makes 14 bytes.
  const std::vector<Byte> text = {'m', 'o', 'd', 'u', 'l', 'e', 's', ' ', 'p', 'r', 'o', 'b', 'e', 0};
  std::vector<Byte> loaded;
  // The name is asked for in lower case here and in capitals below, and both must find the same
  // bytes.
  ASSERT_TRUE(LoadResourceData(Probe, TResId::Of(RT_RCDATA), TResId::Of("probe"), loaded));
  EXPECT_EQ(loaded, text);
  ASSERT_TRUE(LoadResourceData(Probe, TResId::Of(RT_RCDATA), TResId::Of(7), loaded));
  EXPECT_EQ(loaded, (std::vector<Byte>{1, 0, 2, 0, 3, 0}));
  std::vector<Byte> none;
  EXPECT_FALSE(LoadResourceData(Probe, TResId::Of(RT_RCDATA), TResId::Of("NO SUCH"), none));

  // From the file, mapped for its resources only.
  std::vector<TResource> all;
  AnsiString error;
  ASSERT_TRUE(ReadModuleResources(Path, all, error)) << error;
  ASSERT_EQ(all.size(), 2u);
  const TResource* probe = FindResource(all, TResId::Of(RT_RCDATA), TResId::Of("PROBE"));
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe->Data, text);
  const TResource* numbered = FindResource(all, TResId::Of(RT_RCDATA), TResId::Of(7));
  ASSERT_NE(numbered, nullptr);
  EXPECT_EQ(numbered->Data, (std::vector<Byte>{1, 0, 2, 0, 3, 0}));
}

TEST_F(Modules, AFileThatIsMissingOrNoModuleIsRefusedWithAReason) {
  std::vector<TResource> all;
  AnsiString error;
  EXPECT_FALSE(ReadModuleResources("no-such-file.dll", all, error));
  EXPECT_FALSE(error.empty());
  const char* text = "not-a-module.txt";
  std::FILE* f = std::fopen(text, "w");
  ASSERT_NE(f, nullptr);
  std::fputs("plain text, no module\n", f);
  std::fclose(f);
  // Cleared so that the reason left by the missing file cannot satisfy the second check.
  error.clear();
  EXPECT_FALSE(ReadModuleResources(text, all, error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(all.empty());
  std::remove(text);
}

}  // namespace
