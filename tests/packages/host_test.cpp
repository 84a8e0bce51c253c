// vennick-host end to end: the real binary on the real packages.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support.h"

using namespace pkgtest;

namespace {

std::string Pkg(int Version) {
  return std::string(VENNICK_PACKAGE_DIR) + "/vennickpkg" + std::to_string(Version) + ".so";
}

void ExpectSuccess(const HostRun& r) {
  ASSERT_TRUE(r.Exited) << "the host died";
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
}

TEST(Host, InfoPrintsTheManifestDescriptionAndResources) {
  const HostRun r = RunHost({"info", Pkg(5)});
  ExpectSuccess(r);
  EXPECT_EQ(r.Out,
            "flags: 0x4C000001 (never build, producer 3, package)\n"
            "requires: vcl50 (hash 0xB8)\n"
            "contains: vennickpkg5 (unit flags 0x03: main unit, package unit; hash 0x37)\n"
            "contains: vennick (unit flags 0x00; hash 0xB8)\n"
            "contains: SysInit (unit flags 0x00; hash 0x8B)\n"
            "description: TVennick\n"
            "resources:\n"
            "BITMAP TVENNICK 0x0C0A 392\n"
            "ICON #1 0x0C0A 744\n"
            "RCDATA DESCRIPTION 0x0000 18\n"
            "RCDATA PACKAGEINFO 0x0000 56\n"
            "RCDATA PACKAGEOPTIONS 0x0000 81\n"
            "GROUP_ICON MAINICON 0x0C0A 20\n"
            "VERSION #1 0x0C0A 628\n");
  const HostRun r3 = RunHost({"info", Pkg(3)});
  ExpectSuccess(r3);
  EXPECT_EQ(r3.Out.substr(0, r3.Out.find('\n')), "flags: 0x40000002 (design-time only, producer 0, package)");
  EXPECT_EQ(r3.Out.find("VERSION"), std::string::npos);
}

TEST(Host, ResourceWritesTheBytesUnchanged) {
  const auto all = ResourcesOf(Pkg(5));
  const struct {
    const char* Type;
    const char* Name;
    const TResource& Want;
  } cases[] = {
      {"RCDATA", "PACKAGEINFO", Resource(all, RT_RCDATA, "PACKAGEINFO")},
      {"rcdata", "description", Resource(all, RT_RCDATA, "DESCRIPTION")},
      {"BITMAP", "TVENNICK", Resource(all, RT_BITMAP, "TVENNICK")},
      {"ICON", "#1", Resource(all, RT_ICON, 1)},
      {"#16", "#1", Resource(all, RT_VERSION, 1)},
  };
  for (const auto& c : cases) {
    const HostRun r = RunHost({"resource", Pkg(5), c.Type, c.Name});
    ExpectSuccess(r);
    EXPECT_EQ(Bytes(r.Out.begin(), r.Out.end()), c.Want.Data) << c.Type << " " << c.Name;
  }
}

TEST(Host, PaletteShowsTheComponentOnItsPageForEveryPackage) {
  for (int v : {3, 4, 5}) {
    const HostRun r = RunHost({"palette", Pkg(v)});
    ExpectSuccess(r);
    EXPECT_EQ(r.Out, "Tinkerly: TVennick\n") << v;
  }
  // The three versions side by side, each with its own class library.
  const HostRun all = RunHost({"palette", Pkg(3), Pkg(4), Pkg(5)});
  ExpectSuccess(all);
  EXPECT_EQ(all.Out, "Tinkerly: TVennick, TVennick, TVennick\n");
}

TEST(Host, InspectListsThePublishedPropertiesOfANewComponent) {
  const HostRun r = RunHost({"inspect", Pkg(4), "TVennick"});
  ExpectSuccess(r);
  EXPECT_EQ(r.Out,
            "Name: TComponentName = ''\n"
            "Tag: Integer = 0\n"
            "FingerHost: string = ''\n"
            "FingerUser: string = ''\n"
            "FingerPort: Integer = 79\n"
            "OnError: TNotifyEvent = nil\n"
            "OnClose: TNotifyEvent = nil\n"
            "OnFingerCall: TNotifyEvent = nil\n"
            "OnFingered: TNotifyEvent = nil\n");
}

TEST(Host, PictureIsTheBitmapResourceAsABmpFile) {
  ScratchDir dir;
  const HostRun r = RunHost({"picture", Pkg(3), "TVennick", dir / "p.bmp"});
  ExpectSuccess(r);
  const Bytes file = ReadFile(dir / "p.bmp");
  const auto all = ResourcesOf(Pkg(3));
  const Bytes& dib = Resource(all, RT_BITMAP, "TVENNICK").Data;
  ASSERT_EQ(file.size(), 14 + dib.size());
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  EXPECT_EQ(Le32(file, 2), file.size());
  EXPECT_EQ(Le32(file, 10), 14u + 40u + 64u) << "pixels after header and palette";
  EXPECT_EQ(Bytes(file.begin() + 14, file.end()), dib);
}

TEST(Host, PictureComesFromTheLanguageResourceModuleWhenThereIsOne) {
  ScratchDir dir;
  const std::string pkg = std::string(VENNICK_LANG_DIR) + "/vennickpkg5.so";
  const HostRun es = RunHost({"picture", pkg, "TVennick", dir / "es.bmp"}, {"LC_ALL=es_ES.UTF-8"});
  ExpectSuccess(es);
  const HostRun c = RunHost({"picture", pkg, "TVennick", dir / "c.bmp"});
  ExpectSuccess(c);
  const Bytes spanish = ReadFile(dir / "es.bmp"), plain = ReadFile(dir / "c.bmp");
  const auto own = ResourcesOf(Pkg(5));
  EXPECT_EQ(Bytes(plain.begin() + 14, plain.end()), Resource(own, RT_BITMAP, "TVENNICK").Data);
  const auto module = ResourcesOf(std::string(VENNICK_LANG_DIR) + "/vennickpkg5.es");
  EXPECT_EQ(Bytes(spanish.begin() + 14, spanish.end()), Resource(module, RT_BITMAP, "TVENNICK").Data);
  EXPECT_NE(spanish, plain);
}

// Text that a package carries reaches the terminal the way the client shows
// a response: control bytes in caret form, never raw.
TEST(Host, InfoShowsPackageTextTerminalSafe) {
  ScratchDir dir;
  Bytes lib = ReadFile(Pkg(5));
  const Bytes res = ReadFile(std::string(VENNICK_RES_DIR) + "/vennickpkg5.res");
  const auto section = std::search(lib.begin(), lib.end(), res.begin(), res.end());
  ASSERT_NE(section, lib.end());
  const auto end = section + static_cast<long>(res.size());
  // The description "TVennick" (UTF-16LE) becomes ESC "Vennic" BEL, and the
  // unit name SysInit in the manifest Sys ESC "[2J".
  const Bytes description = {'T', 0, 'V', 0, 'e', 0, 'n', 0, 'n', 0, 'i', 0, 'c', 0, 'k', 0, 0, 0};
  const auto d = std::search(section, end, description.begin(), description.end());
  ASSERT_NE(d, end);
  d[0] = 0x1B;
  d[14] = 0x07;
  const std::string unit = "SysInit";
  const auto u = std::search(section, end, unit.begin(), unit.end());
  ASSERT_NE(u, end);
  std::copy_n("\x1B[2J", 4, u + 3);
  WriteFile(dir / "vennickpkg5.so", lib);

  const HostRun r = RunHost({"info", dir / "vennickpkg5.so"});
  ExpectSuccess(r);
  EXPECT_NE(r.Out.find("description: ^[Vennic^G\n"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("contains: Sys^[[2J (unit flags 0x00;"), std::string::npos) << r.Out;
  for (char c : r.Out) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
}

// Bad input of every kind: one line on standard error, a failing status,
// never a crash.
TEST(Host, BadInputGivesOneLineAndAFailingStatus) {
  ScratchDir dir;
  WriteFile(dir / "notes.txt", std::string("not a package\n"));
  const Bytes lib = ReadFile(Pkg(5));
  const Bytes res = ReadFile(std::string(VENNICK_RES_DIR) + "/vennickpkg5.res");
  const auto section =
      static_cast<std::size_t>(std::search(lib.begin(), lib.end(), res.begin(), res.end()) - lib.begin());
  ASSERT_LT(section, lib.size());
  WriteFile(dir / "truncated.so", Bytes(lib.begin(), lib.begin() + static_cast<long>(section + 200)));
  Bytes corrupt = lib;
  for (std::size_t i = 32; i < 40; ++i) corrupt[section + i] = 0xFF;  // first entry's sizes
  WriteFile(dir / "corrupt.so", corrupt);
  // A package without its class library beside it.
  std::filesystem::create_directory(dir / "alone");
  std::filesystem::copy_file(Pkg(5), dir / "alone/vennickpkg5.so");

  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  const std::string pkg5 = Pkg(5);

  const struct {
    std::vector<std::string> Args;
    std::string Says;
  } cases[] = {
      {{"info", dir / "notes.txt"}, "not a package: not an ELF shared library"},
      {{"info", dir / "missing.so"}, "not a package: cannot open"},
      {{"info", dir / "truncated.so"}, "not a package: truncated ELF section table"},
      {{"info", dir / "corrupt.so"}, "not a package: bad resource header size"},
      {{"info", "/proc/self/exe"}, "not a package: no resource section"},
      {{"palette", dir / "corrupt.so"}, "not a package"},
      {{"palette", dir / "alone/vennickpkg5.so"}, "required package vcl50 not found"},
      {{"inspect", Pkg(5), "TNothing"}, "no registered class TNothing"},
      {{"picture", Pkg(5), "TNothing", dir / "x.bmp"}, "no registered class TNothing"},
      {{"picture", Pkg(5), "TVennick", dir / "no/such/dir/x.bmp"}, "cannot write"},
      {{"resource", Pkg(5), "BITMAP", "MAINICON"}, "no resource BITMAP MAINICON"},
      {{"resource", Pkg(5), "#70000", "#1"}, pkg5 + ": resource number out of range (0 to 65535): #70000"},
      {{"resource", Pkg(5), "RCDATA", "#99999999999999999999"},
       pkg5 + ": resource number out of range (0 to 65535): #99999999999999999999"},
      {{"resource", Pkg(5), "", "#1"}, pkg5 + ": empty resource type"},
      {{"resource", Pkg(5), "RCDATA", ""}, pkg5 + ": empty resource name"},
      // Never read: a device or a pipe has no end (or no beginning).
      {{"info", "/dev/zero"}, "/dev/zero: not a package: not a regular file"},
      {{"info", "/dev/urandom"}, "/dev/urandom: not a package: not a regular file"},
      {{"resource", dir / "fifo", "RCDATA", "PACKAGEINFO"}, dir / "fifo" + ": not a package: not a regular file"},
      {{"info", dir.Path()}, dir.Path() + ": not a package: is a directory"},
      {{"palette", dir.Path()}, dir.Path() + ": not a package: is a directory"},
      {{"picture", Pkg(5), "TVennick", dir.Path()}, "cannot write " + dir.Path() + ": Is a directory"},
      {{"resource", Pkg(3), "VERSION", "#1"}, "no resource VERSION #1"},
      {{"frobnicate"}, "usage: vennick-host"},
      {{}, "usage: vennick-host"},
  };
  for (const auto& c : cases) {
    const HostRun r = RunHost(c.Args);
    std::string args;
    for (const auto& a : c.Args) args += " " + a;
    ASSERT_TRUE(r.Exited) << args;
    EXPECT_NE(r.Status, 0) << args;
    EXPECT_NE(r.Err.find(c.Says), std::string::npos) << args << ": " << r.Err;
    EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << args << ": " << r.Err;
    EXPECT_EQ(r.Out, "") << args;
  }
}

}  // namespace
