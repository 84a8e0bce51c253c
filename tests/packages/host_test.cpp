// vennick-host end to end: the real binary on the real packages.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <tuple>

#include "support.h"
#include "support/backend.h"

using namespace pkgtest;

namespace {

std::string Pkg(int Version) {
  return std::string(VENNICK_PACKAGE_DIR) + "/vennickpkg" + std::to_string(Version) + VENNICK_MODULE_SUFFIX;
}

std::string ClassLibrary() { return std::string(VENNICK_PACKAGE_DIR) + "/vcl50" + VENNICK_MODULE_SUFFIX; }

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
  // (ResourceModule.* check the choice of the language module in process.)
  if (const std::string why = testkit::CannotGiveLocale(); !why.empty()) GTEST_SKIP() << why;
  ScratchDir dir;
  const std::string pkg = std::string(VENNICK_LANG_DIR) + "/vennickpkg5" + VENNICK_MODULE_SUFFIX;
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
  const auto all = ResourcesOf(Pkg(5));
  // Both formats keep a resource's bytes whole in the file. The description
  // "TVennick" (UTF-16LE) becomes ESC "Vennic" BEL, and the unit name SysInit
  // in the manifest Sys ESC "[2J".
  const std::size_t d = OffsetOf(lib, Resource(all, RT_RCDATA, "DESCRIPTION").Data);
  ASSERT_NE(d, std::string::npos);
  lib[d] = 0x1B;
  lib[d + 14] = 0x07;
  const Bytes& manifest = Resource(all, RT_RCDATA, "PACKAGEINFO").Data;
  const std::size_t m = OffsetOf(lib, manifest);
  ASSERT_NE(m, std::string::npos);
  const std::string unit = "SysInit";
  const auto u = std::search(lib.begin() + static_cast<long>(m), lib.begin() + static_cast<long>(m + manifest.size()),
                             unit.begin(), unit.end());
  ASSERT_NE(u, lib.begin() + static_cast<long>(m + manifest.size()));
  std::copy_n("\x1B[2J", 4, u + 3);
  const std::string path = dir / (std::string("vennickpkg5") + VENNICK_MODULE_SUFFIX);
  WriteFile(path, lib);

  const HostRun r = RunHost({"info", path});
  ExpectSuccess(r);
  EXPECT_NE(r.Out.find("description: ^[Vennic^G\n"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("contains: Sys^[[2J (unit flags 0x00;"), std::string::npos) << r.Out;
  for (char c : r.Out) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
}

void ExpectOneLineFailure(const std::vector<std::string>& Args, const std::string& Says) {
  const HostRun r = RunHost(Args);
  std::string args;
  for (const auto& a : Args) args += " " + a;
  ASSERT_TRUE(r.Exited) << args;
  EXPECT_NE(r.Status, 0) << args;
  EXPECT_NE(r.Err.find(Says), std::string::npos) << args << ": " << r.Err;
  EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << args << ": " << r.Err;
  EXPECT_EQ(r.Out, "") << args;
}

// Bad input of every kind: one line on standard error, a failing status,
// never a crash.
TEST(Host, BadInputGivesOneLineAndAFailingStatus) {
  ScratchDir dir;
  // A package without its class library beside it.
  std::filesystem::create_directory(dir / "alone");
  const std::string alone = dir / (std::string("alone/vennickpkg5") + VENNICK_MODULE_SUFFIX);
  std::filesystem::copy_file(Pkg(5), alone);
  const std::string pkg5 = Pkg(5);

  const struct {
    std::vector<std::string> Args;
    std::string Says;
  } cases[] = {
      {{"palette", alone}, "required package vcl50 not found"},
      {{"inspect", Pkg(5), "TNothing"}, "no registered class TNothing"},
      {{"picture", Pkg(5), "TNothing", dir / "x.bmp"}, "no registered class TNothing"},
      {{"picture", Pkg(5), "TVennick", dir / "no/such/dir/x.bmp"}, "cannot write"},
      {{"picture", Pkg(5), "TVennick", dir.Path()}, "cannot write " + dir.Path() + ": Is a directory"},
      {{"resource", Pkg(5), "BITMAP", "MAINICON"}, "no resource BITMAP MAINICON"},
      {{"resource", Pkg(5), "#70000", "#1"}, pkg5 + ": resource number out of range (0 to 65535): #70000"},
      {{"resource", Pkg(5), "RCDATA", "#99999999999999999999"},
       pkg5 + ": resource number out of range (0 to 65535): #99999999999999999999"},
      {{"resource", Pkg(5), "", "#1"}, pkg5 + ": empty resource type"},
      {{"resource", Pkg(5), "RCDATA", ""}, pkg5 + ": empty resource name"},
      {{"resource", Pkg(3), "VERSION", "#1"}, "no resource VERSION #1"},
      // A class-library package has no Initialize: refused once it is
      // loaded, and the host lets go of everything it had set up by then.
      {{"palette", ClassLibrary()}, ClassLibrary() + ": not a package: no Initialize or Finalize"},
  };
  for (const auto& c : cases) ExpectOneLineFailure(c.Args, c.Says);

  // What is no package, or a damaged one, is refused before it is loaded or
  // its resources are looked for, whatever is asked of it.
  for (const DamagedFile& f : DamagedFiles(dir)) {
    const std::string says = f.Path + ": not a package: " + f.Error;
    ExpectOneLineFailure({"info", f.Path}, says);
    ExpectOneLineFailure({"resource", f.Path, "RCDATA", "PACKAGEINFO"}, says);
    ExpectOneLineFailure({"palette", f.Path}, says);
  }
}

// A word that is no command is named before the usage; a command given the
// wrong arguments, or none, has the usage alone.
TEST(Host, AnUnknownCommandIsNamedBeforeTheUsage) {
  const struct {
    std::vector<std::string> Args;
    std::string FirstLine;
  } cases[] = {
      {{"frob", "x"}, "vennick-host: unknown command frob"},
      {{"--frob"}, "vennick-host: unknown option --frob"},
      {{"fr\x1B[2Jb"}, "vennick-host: unknown command fr^[[2Jb"},
      {{"info"}, "usage: vennick-host info PACKAGE"},
      {{"resource", Pkg(5), "RCDATA"}, "usage: vennick-host info PACKAGE"},
      {{}, "usage: vennick-host info PACKAGE"},
  };
  for (const auto& c : cases) {
    const HostRun r = RunHost(c.Args);
    ASSERT_TRUE(r.Exited);
    EXPECT_EQ(r.Status, 2) << c.FirstLine;
    EXPECT_EQ(r.Err.substr(0, c.FirstLine.size()), c.FirstLine) << r.Err;
    const std::size_t usage = r.Err.find("usage: vennick-host info PACKAGE");
    EXPECT_NE(usage, std::string::npos) << r.Err;
    EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), usage == 0 ? 1 : 2) << r.Err;
    EXPECT_EQ(r.Out, "");
  }
}

// What a command prints must reach its reader: into a full device or a
// closed standard output, every command that prints fails and says so.
TEST(Host, AFailedWriteToStandardOutputFailsTheCommand) {
  for (const testkit::TSink sink : {testkit::TSink::Full, testkit::TSink::Closed}) {
    if (const std::string why = testkit::CannotGive(sink); !why.empty()) {
      std::cout << "(skipped: " << why << ")\n";
      continue;
    }
    testkit::TProcessOptions options;
    options.Stdout = sink;
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"info", Pkg(5)},
             {"resource", Pkg(5), "RCDATA", "PACKAGEINFO"},
             {"palette", Pkg(5)},
             {"inspect", Pkg(5), "TVennick"},
         }) {
      std::vector<std::string> argv{VENNICK_HOST};
      argv.insert(argv.end(), args.begin(), args.end());
      const testkit::TProcessResult r = testkit::RunProcess(argv, options);
      ASSERT_TRUE(r.Exited) << args[0];
      EXPECT_EQ(r.Status, 1) << args[0];
      EXPECT_EQ(r.Err, "vennick-host: cannot write to standard output\n") << args[0];
    }
  }
}

// vennickpkg5 with its manifest rewritten in place: it requires Requires and
// contains the units Contains (each: unit flags, hash, name).
Bytes WithManifest(const std::vector<std::string>& Requires,
                   const std::vector<std::tuple<Byte, Byte, std::string>>& Contains) {
  const Bytes lib = ReadFile(Pkg(5));
  const Bytes manifest = Resource(ResourcesOf(Pkg(5)), RT_RCDATA, "PACKAGEINFO").Data;
  const std::size_t at = OffsetOf(lib, manifest);
  if (at == std::string::npos) throw std::runtime_error("no manifest in the file");
  Bytes m = {0x01, 0x00, 0x00, 0x4C, static_cast<Byte>(Requires.size()), 0, 0, 0};
  for (const std::string& r : Requires) {
    m.push_back(0xB8);
    m.insert(m.end(), r.begin(), r.end());
    m.push_back(0);
  }
  m.insert(m.end(), {static_cast<Byte>(Contains.size()), 0, 0, 0});
  for (const auto& [flags, hash, name] : Contains) {
    m.insert(m.end(), {flags, hash});
    m.insert(m.end(), name.begin(), name.end());
    m.push_back(0);
  }
  if (m.size() > manifest.size()) throw std::runtime_error("no room for the manifest");
  m.resize(manifest.size(), 0);
  Bytes changed = lib;
  std::copy(m.begin(), m.end(), changed.begin() + static_cast<long>(at));
  return changed;
}

// The manifest names the packages to load first; it comes from the file, so
// a name that is a path is refused before anything is loaded, not followed
// out of the package's folder.
TEST(Host, ARequiredPackageIsAPlainNameBesideThePackage) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "pkg");
  std::filesystem::create_directory(dir / "elsewhere");
  const std::string suffix = VENNICK_MODULE_SUFFIX;
  std::filesystem::copy_file(ClassLibrary(), dir / ("elsewhere/vcl50" + suffix));
  const std::string path = dir / ("pkg/vennickpkg5" + suffix);
  for (const std::string name : {"../elsewhere/vcl50", "..\\elsewhere\\vcl50"}) {
    WriteFile(path, WithManifest({name}, {{0x03, 0x37, "vennickpkg5"}}));
    const std::string says = path + ": bad package manifest: required package " + name + " is not a plain name";
    ExpectOneLineFailure({"palette", path}, says);
    ExpectOneLineFailure({"inspect", path, "TVennick"}, says);
  }
}

// A package that names no class library runs on the one it brings itself
// (the loader finds it beside the package): that one stays loaded as one the
// host loaded would, its never-destroyed state with it.
TEST(Host, APackageThatRequiresNothingRunsOnTheClassLibraryItBrings) {
  ScratchDir dir;
  const std::string suffix = VENNICK_MODULE_SUFFIX;
  const std::string path = dir / ("vennickpkg5" + suffix);
  WriteFile(path, WithManifest({}, {{0x03, 0x37, "vennickpkg5"}, {0x00, 0xB8, "vennick"}}));
  std::filesystem::copy_file(ClassLibrary(), dir / ("vcl50" + suffix));
  const HostRun r = RunHost({"palette", path});
  ExpectSuccess(r);
  EXPECT_EQ(r.Out, "Tinkerly: TVennick\n");
}

// A damaged package that the host loads may crash the loader or the code it
// starts: the host still ends with a line that names the package, and fails.
TEST(Host, APackageThatCrashesWhenLoadedEndsInAFailureLine) {
  ScratchDir dir;
  const std::string suffix = VENNICK_MODULE_SUFFIX;
  const std::string pkg = dir / ("vennickpkg5" + suffix);
  WriteFile(pkg, CrashingPackage());
  std::filesystem::copy_file(ClassLibrary(), dir / ("vcl50" + suffix));
  const std::vector<std::vector<std::string>> commands = {
      {"palette", pkg}, {"inspect", pkg, "TVennick"}, {"picture", pkg, "TVennick", dir / "p.bmp"}};
  for (const auto& args : commands) {
    const HostRun r = RunHost(args);
    ASSERT_TRUE(r.Exited) << args[0] << ": the host died (status " << r.Status << ")";
    EXPECT_EQ(r.Status, 1) << args[0];
    // The last line is the host's (a sanitizer or the loader may have said
    // more before it).
    const std::size_t last = r.Err.rfind('\n', r.Err.size() >= 2 ? r.Err.size() - 2 : 0);
    const std::string line = r.Err.substr(last == std::string::npos ? 0 : last + 1);
    EXPECT_EQ(line.substr(0, 16 + pkg.size()), "vennick-host: " + pkg + ": ") << args[0] << ": " << r.Err;
    EXPECT_EQ(r.Out, "") << args[0];
  }
  // Beside a healthy package: the line names the packages loaded together.
  const HostRun both = RunHost({"palette", Pkg(4), pkg});
  ASSERT_TRUE(both.Exited);
  EXPECT_EQ(both.Status, 1);
  EXPECT_NE(both.Err.find("vennick-host: " + Pkg(4) + ", " + pkg + ": the package "), std::string::npos) << both.Err;
}

// The loader's reason for refusing a damaged required package names the file
// (on Windows the system's text leaves a place for it that it never fills).
TEST(Host, TheLoadErrorOfATruncatedRequiredPackageNamesIt) {
  ScratchDir dir;
  const std::string suffix = VENNICK_MODULE_SUFFIX;
  const std::string pkg = dir / ("vennickpkg5" + suffix);
  std::filesystem::copy_file(Pkg(5), pkg);
  const Bytes vcl50 = ReadFile(ClassLibrary());
  WriteFile(dir / ("vcl50" + suffix),
            Bytes(vcl50.begin(), vcl50.begin() + static_cast<long>(CutInsideTheLoadersHeaders(vcl50))));
  const HostRun r = RunHost({"palette", pkg});
  ASSERT_TRUE(r.Exited);
  EXPECT_EQ(r.Status, 1);
  const std::string says = "vennick-host: " + pkg + ": cannot load required package vcl50: ";
  EXPECT_EQ(r.Err.substr(0, says.size()), says) << r.Err;
  EXPECT_NE(r.Err.find("vcl50" + suffix, says.size()), std::string::npos) << r.Err;
  EXPECT_EQ(r.Err.find('%'), std::string::npos) << r.Err;
}

// What stands where a required package should be is looked at before it is
// opened: a FIFO would have the host wait for ever for a writer.
TEST(Host, ARequiredPackageThatIsNoFileIsRefusedUnopened) {
  ScratchDir dir;
  const std::string suffix = VENNICK_MODULE_SUFFIX;
  const std::string pkg = dir / ("vennickpkg5" + suffix), vcl50 = dir / ("vcl50" + suffix);
  std::filesystem::copy_file(Pkg(5), pkg);
  const std::string says = pkg + ": required package vcl50 is not a regular file (" + vcl50 + ")";
  std::filesystem::create_directory(vcl50);
  ExpectOneLineFailure({"palette", pkg}, says);
  std::filesystem::remove(vcl50);
  if (const std::string why = testkit::CannotMakeFifo(vcl50); !why.empty()) GTEST_SKIP() << why;
  ExpectOneLineFailure({"palette", pkg}, says);
  ExpectOneLineFailure({"inspect", pkg, "TVennick"}, says);
  ExpectOneLineFailure({"picture", pkg, "TVennick", dir / "p.bmp"}, says);
}

// The current folder of this process, and so of the host it starts, for as
// long as the object lives.
class InFolder {
 public:
  explicit InFolder(const std::string& Path) : FWas(std::filesystem::current_path()) {
    std::filesystem::current_path(Path);
  }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;
  ~InFolder() { std::filesystem::current_path(FWas); }

 private:
  std::filesystem::path FWas;
};

// A package named without a folder is the file of that name in the current
// folder, for what the host reads and for what it loads: not a file of that
// name in the places where the system's loader looks (the library path, the
// program's own folder).
TEST(Host, APackageNamedWithoutAFolderIsTheOneInTheCurrentFolder) {
  const std::string name = std::string("vennickpkg5") + VENNICK_MODULE_SUFFIX;
  const std::string vcl50 = std::string("vcl50") + VENNICK_MODULE_SUFFIX;
  ScratchDir dir;
  // Where the loader would look: a class library under the package's name.
  std::filesystem::create_directory(dir / "decoy");
  std::filesystem::copy_file(ClassLibrary(), dir / ("decoy/" + name));
  const std::string decoyPath = "LD_LIBRARY_PATH=" + (dir / "decoy");
  const struct {
    const char* What;
    std::string Package;  // the file in the current folder under the package's name
    std::vector<std::string> Args;
    std::string Out, Err;
  } cases[] = {
      {"the package itself", Pkg(5), {"palette", name}, "Tinkerly: TVennick\n", ""},
      {"a class library under its name",
       ClassLibrary(),
       {"palette", name},
       "",
       "vennick-host: " + name + ": not a package: no Initialize or Finalize\n"},
      {"another version's package under its name", Pkg(4), {"info", name}, "requires: vcl40", ""},
  };
  for (const auto& c : cases) {
    std::filesystem::create_directory(dir / c.What);
    std::filesystem::copy_file(c.Package, dir / (std::string(c.What) + "/" + name));
    std::filesystem::copy_file(ClassLibrary(), dir / (std::string(c.What) + "/" + vcl50));
    const InFolder in(dir / c.What);
    const HostRun r = RunHost(c.Args, {decoyPath});
    ASSERT_TRUE(r.Exited) << c.What;
    EXPECT_EQ(r.Err, c.Err) << c.What;
    EXPECT_NE(r.Out.find(c.Out), std::string::npos) << c.What << ": " << r.Out;
  }
}

}  // namespace
