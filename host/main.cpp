// vennick-host: a stand-in for the development environment.
//
//   vennick-host info PACKAGE                 manifest, description, resources
//   vennick-host resource PACKAGE TYPE NAME   a resource's bytes to stdout
//   vennick-host palette PACKAGE...           load, register, print the palette
//   vennick-host palette --window PACKAGE...  the same, shown in a window with an inspector
//   vennick-host inspect PACKAGE CLASS        published properties of a new component
//   vennick-host picture PACKAGE CLASS FILE   the palette picture as a .bmp file
//   vennick-host --help | --version
//
// info and resource read the file and run none of its code. The others load
// the required packages (found beside the package) and then the package, as
// a development environment does, and unload them again in reverse order.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "console.h"
#include "isolation.h"
#include "manifest.h"
#include "naming.h"
#include "palette_window.h"
#include "platform/packages.h"
#include "terminal_text.h"

#ifndef VENNICK_VERSION
#define VENNICK_VERSION "unknown"
#endif

#ifndef VENNICK_MODULE_SUFFIX
#error "VENNICK_MODULE_SUFFIX is how a package file's name ends (.so, .dll)"
#endif

namespace {

// What a package file's name ends in, the characters that end a directory
// in a path, and the form of the exported names, on this system.
constexpr const char* ModuleSuffix = VENNICK_MODULE_SUFFIX;
constexpr const char* DirectorySeparators = VENNICK_DIRECTORY_SEPARATORS;
constexpr naming::Format ExportFormat = naming::Format::VENNICK_EXPORT_FORMAT;

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool SameText(const std::string& a, const std::string& b) { return Upper(a) == Upper(b); }

// Text that comes from a package (or from the command line, in a message) is
// shown the way the client shows a response: no control byte reaches the
// terminal as it stands.
std::string Shown(const std::string& Text) { return vennick_cli::TerminalSafe(Text); }

std::string Numbered(Word Number) { return std::string(1, '#').append(std::to_string(Number)); }

// ---------------------------------------------------------------------------
// Reading a package file

struct TypeName {
  Word Number;
  const char* Name;
};
constexpr TypeName TypeNames[] = {
    {1, "CURSOR"},
    {RT_BITMAP, "BITMAP"},
    {RT_ICON, "ICON"},
    {4, "MENU"},
    {5, "DIALOG"},
    {6, "STRING"},
    {7, "FONTDIR"},
    {8, "FONT"},
    {9, "ACCELERATOR"},
    {RT_RCDATA, "RCDATA"},
    {11, "MESSAGETABLE"},
    {12, "GROUP_CURSOR"},
    {RT_GROUP_ICON, "GROUP_ICON"},
    {RT_VERSION, "VERSION"},
    {24, "MANIFEST"},
};

std::string ShowType(const TResId& t) {
  if (!t.IsNumber()) return Shown(t.Name);
  for (const auto& n : TypeNames)
    if (n.Number == t.Number) return n.Name;
  return Numbered(t.Number);
}

std::string ShowName(const TResId& n) { return n.IsNumber() ? Numbered(n.Number) : Shown(n.Name); }

// A resource type or name as given on the command line: "#" and a number,
// a type's name, or a name of the package's.
TResId ParseId(const std::string& Path, const std::string& s, bool IsType) {
  if (s.size() > 1 && s[0] == '#' &&
      std::all_of(s.begin() + 1, s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    unsigned long v = 0;
    for (std::size_t i = 1; i < s.size() && v <= 0xFFFF; ++i) v = v * 10 + static_cast<unsigned>(s[i] - '0');
    if (v > 0xFFFF) throw Failure(Path + ": resource number out of range (0 to 65535): " + s);
    return TResId::Of(static_cast<Word>(v));
  }
  if (IsType)
    for (const auto& n : TypeNames)
      if (SameText(s, n.Name)) return TResId::Of(n.Number);
  if (s.empty()) throw Failure(Path + (IsType ? ": empty resource type" : ": empty resource name"));
  return TResId::Of(Upper(s));
}

struct PackageFile {
  std::string Path;
  std::vector<TResource> Resources;
  Manifest Info;
};

PackageFile ReadPackage(const std::string& Path) {
  PackageFile p;
  p.Path = Path;
  std::string Error;
  AnsiString why;
  if (!ReadModuleResources(Path, p.Resources, why)) throw Failure(Path + ": not a package: " + std::string(why));
  const TResource* info = FindResource(p.Resources, TResId::Of(RT_RCDATA), TResId::Of("PACKAGEINFO"));
  if (info == nullptr) throw Failure(Path + ": not a package: no PACKAGEINFO resource");
  if (!DecodeManifest(info->Data, p.Info, Error)) throw Failure(Path + ": " + Error);
  return p;
}

std::string Description(const PackageFile& p) {
  const TResource* d = FindResource(p.Resources, TResId::Of(RT_RCDATA), TResId::Of("DESCRIPTION"));
  return d == nullptr ? std::string() : DecodeDescription(d->Data);
}

// What a command printed has to reach its reader: a full disk or a closed
// standard output fails the run as any other failure does.
void Written() {
  std::cout.flush();
  if (!std::cout) throw Failure("cannot write to standard output");
}

std::string Hex(unsigned v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, v);
  return buf;
}

int Info(const std::string& Path) {
  const PackageFile p = ReadPackage(Path);
  std::cout << "flags: " << Hex(p.Info.Flags, 8) << " (" << DescribePackageFlags(p.Info.Flags) << ")\n";
  for (const auto& r : p.Info.Requires)
    std::cout << "requires: " << Shown(r.Name) << " (hash " << Hex(r.Hash, 2) << ")\n";
  for (const auto& u : p.Info.Contains) {
    std::cout << "contains: " << Shown(u.Name) << " (unit flags " << Hex(u.Flags, 2);
    if (u.Flags != 0) std::cout << ": " << DescribeUnitFlags(u.Flags);
    std::cout << "; hash " << Hex(u.Hash, 2) << ")\n";
  }
  std::cout << "description: " << Shown(Description(p)) << "\n";
  std::cout << "resources:\n";
  for (const auto& r : p.Resources)
    std::cout << ShowType(r.Type) << " " << ShowName(r.Name) << " " << Hex(r.Language, 4) << " " << r.Data.size()
              << "\n";
  Written();
  return 0;
}

int Resource(const std::string& Path, const std::string& Type, const std::string& Name) {
  const TResId type = ParseId(Path, Type, true), name = ParseId(Path, Name, false);
  const PackageFile p = ReadPackage(Path);
  const TResource* r = FindResource(p.Resources, type, name);
  if (r == nullptr) throw Failure(Path + ": no resource " + Type + " " + Name);
  std::cout.write(reinterpret_cast<const char*>(r->Data.data()), static_cast<std::streamsize>(r->Data.size()));
  Written();
  return 0;
}

// ---------------------------------------------------------------------------
// Loading packages

struct Library {
  HINSTANCE Handle = nullptr;
  explicit Library(HINSTANCE H) : Handle(H) {}
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library() {
    if (Handle != nullptr) FreeLibrary(Handle);
  }
  template <class T>
  T* Find(const std::string& Name) const {
    return reinterpret_cast<T*>(GetProcAddress(Handle, Name));
  }
};

std::string DirectoryOf(const std::string& Path) {
  const auto slash = Path.find_last_of(DirectorySeparators);
  return slash == std::string::npos ? "." : Path.substr(0, slash == 0 ? 1 : slash);
}

// What stands where a required package should be, seen without opening it:
// opening a FIFO waits for a writer, and the loader would open it too.
enum class TFileKind { Missing, Regular, Other };
TFileKind KindOf(const std::string& Path) {
  std::error_code failed;
  const std::filesystem::file_status s = std::filesystem::status(Path, failed);
  if (!std::filesystem::exists(s)) return TFileKind::Missing;
  return std::filesystem::is_regular_file(s) ? TFileKind::Regular : TFileKind::Other;
}

// A required package is named by the manifest, which comes from the file and
// is not to be trusted: a name with a folder in it (or one of the names of a
// folder itself) would have a package loaded from elsewhere than beside it.
bool IsPlainName(const std::string& Name) {
  return !Name.empty() && Name != "." && Name != ".." && Name.find_first_of("/\\:") == std::string::npos;
}

struct Registration {
  std::string Page;
  TComponentClass Class;
  // The package that registered it, and its class library.
  std::string Path;
  const TClassLibraryServices* Services = nullptr;
};

// The file that a path names, as the system's loader is to be given it. A
// loader searches its own places for a name without a folder (the library
// path; the program's folder first on Windows), and would load another file
// than the one that was read and checked: a path made absolute names the
// same file as the path given, seen from the current folder.
std::string LoadablePath(const std::string& Path) {
  std::error_code failed;
  std::filesystem::path absolute = std::filesystem::absolute(Path, failed);
  return failed ? Path : absolute.make_preferred().string();
}

// One loaded package: its required packages first, then itself. Its
// destructor calls Finalize and unloads in reverse order; so does a
// constructor that fails once the package is loaded.
class LoadedPackage {
 public:
  LoadedPackage(const std::string& Path, std::vector<Registration>& Palette) : FFile(ReadPackage(Path)) {
    const std::string dir = DirectoryOf(Path);
    for (const auto& r : FFile.Info.Requires) {
      if (!IsPlainName(r.Name))
        throw Failure(Path + ": bad package manifest: required package " + r.Name +
                      " is not a plain name (a package is looked for beside the one that requires it)");
      const std::string req = dir + "/" + r.Name + ModuleSuffix;
      switch (KindOf(req)) {
        case TFileKind::Missing:
          throw Failure(Path + ": required package " + r.Name + " not found (" + req + ")");
        case TFileKind::Other:
          throw Failure(Path + ": required package " + r.Name + " is not a regular file (" + req + ")");
        case TFileKind::Regular:
          break;
      }
      // Each package in a scope of its own, so that packages of different
      // class-library versions can be loaded together. A class-library
      // package is never released: its never-destroyed state (hidden
      // windows, a lookup still posting) must outlive every user.
      const HINSTANCE h = LoadLibrary(LoadablePath(req));
      if (h == nullptr) throw Failure(Path + ": cannot load required package " + r.Name + ": " + LastLoadError());
    }

    const HINSTANCE h = LoadLibrary(LoadablePath(Path));
    if (h == nullptr) throw Failure(Path + ": cannot load: " + LastLoadError());
    FPackage = std::make_unique<Library>(h);
    try {
      Start(Path, Palette);
    } catch (...) {
      Stop();
      throw;
    }
  }
  LoadedPackage(const LoadedPackage&) = delete;
  LoadedPackage& operator=(const LoadedPackage&) = delete;

  ~LoadedPackage() { Stop(); }

  const TClassLibraryServices& Services() const { return *FServices; }

 private:
  void Start(const std::string& Path, std::vector<Registration>& Palette) {
    // The class library that the package is bound to, found through the
    // package: its look-up goes on into what the package requires.
    auto* get = FPackage->Find<const TClassLibraryServices*()>("ClassLibraryServices");
    if (get == nullptr) throw Failure(Path + ": requires no class-library package");
    FServices = get();
    // That class library stays for good, as one loaded above for the
    // manifest does, also when the package brought it itself: its
    // never-destroyed state must outlive every user, and would otherwise go
    // with the package.
    if (const HINSTANCE library = FindHInstance(FServices); library != nullptr && library != FPackage->Handle)
      LoadLibrary(ModuleFileName(library));
    auto* init = FPackage->Find<void()>("Initialize");
    FFinalize = FPackage->Find<void()>("Finalize");
    if (init == nullptr || FFinalize == nullptr) throw Failure(Path + ": not a package: no Initialize or Finalize");
    FServices->SetRegisterComponentsHook(
        [&Palette, Path, Services = FServices](const AnsiString& Page, const std::vector<TComponentClass>& Classes) {
          for (TComponentClass c : Classes) Palette.push_back({Page, c, Path, Services});
        });
    FHooked = true;
    init();
    FStarted = true;
    for (const auto& u : FFile.Info.Contains) {
      auto* reg = FPackage->Find<void()>(naming::RegisterName(u.Name, false, ExportFormat));
      if (reg == nullptr) reg = FPackage->Find<void()>(naming::RegisterName(u.Name, true, ExportFormat));
      if (reg != nullptr) reg();
    }
  }

  // The hook goes before the package: it lives in the class library, which
  // stays, and holds on to this host's palette. A class-library package
  // given in place of a component package stays too, as it does when it is
  // loaded for one: its never-destroyed state must not be unmapped.
  void Stop() {
    if (FStarted) FFinalize();
    FStarted = false;
    if (FHooked) FServices->SetRegisterComponentsHook(nullptr);
    FHooked = false;
    if (FPackage != nullptr && FServices != nullptr && FindHInstance(FServices) == FPackage->Handle)
      FPackage->Handle = nullptr;
    FPackage.reset();
  }

  PackageFile FFile;
  std::unique_ptr<Library> FPackage;
  const TClassLibraryServices* FServices = nullptr;
  void (*FFinalize)() = nullptr;
  bool FHooked = false;
  bool FStarted = false;
};

TComponentClass FindClass(const std::vector<Registration>& Palette, const std::string& Name, const std::string& Path) {
  for (const auto& r : Palette)
    if (SameText(r.Class->ClassName, Name)) return r.Class;
  throw Failure(Path + ": no registered class " + Name);
}

// The palette of packages loaded together; they are unloaded in reverse
// order.
class LoadedPackages {
 public:
  explicit LoadedPackages(const std::vector<std::string>& Paths) {
    for (const auto& p : Paths) FLoaded.push_back(std::make_unique<LoadedPackage>(p, FPalette));
  }
  LoadedPackages(const LoadedPackages&) = delete;
  LoadedPackages& operator=(const LoadedPackages&) = delete;
  ~LoadedPackages() {
    while (!FLoaded.empty()) FLoaded.pop_back();
  }
  const std::vector<Registration>& Palette() const { return FPalette; }

 private:
  std::vector<Registration> FPalette;
  std::vector<std::unique_ptr<LoadedPackage>> FLoaded;
};

std::vector<Byte> PaletteDib(const TClassLibraryServices& Services, TComponentClass Class, const std::string& Path);
std::string ValueText(const TPropInfo& Property, const TComponent& Component);

// The palette in a window, with an inspector of a component of the class
// whose button was pressed last, created through the class reference.
int PaletteWindow(const std::vector<std::string>& Paths) {
  const LoadedPackages loaded(Paths);
  const std::vector<Registration>& palette = loaded.Palette();
  std::vector<palette_window::TButton> buttons;
  for (const auto& r : palette)
    buttons.push_back({r.Page, r.Class->ClassName, PaletteDib(*r.Services, r.Class, r.Path)});
  // The component shown goes before the packages do.
  std::unique_ptr<TComponent> shown;
  const auto inspect = [&](std::size_t Index) {
    const Registration& r = palette.at(Index);
    shown.reset();
    if (r.Class->Create == nullptr) throw Failure(std::string("class ") + r.Class->ClassName + " cannot be created");
    shown.reset(r.Class->Create(nullptr));
    std::vector<palette_window::TProperty> rows;
    for (const TPropInfo* p : r.Services->GetPropList(r.Class))
      rows.push_back({p->Name, p->TypeName, ValueText(*p, *shown), p->HasDefault ? std::to_string(p->Default) : ""});
    return rows;
  };
  const int status = palette_window::Show(buttons, inspect);
  shown.reset();
  return status;
}

int Palette(const std::vector<std::string>& Paths) {
  const LoadedPackages loaded(Paths);
  const std::vector<Registration>& palette = loaded.Palette();
  std::vector<std::string> pages;
  for (const auto& r : palette)
    if (std::find(pages.begin(), pages.end(), r.Page) == pages.end()) pages.push_back(r.Page);
  for (const auto& page : pages) {
    std::cout << Shown(page) << ":";
    const char* sep = " ";
    for (const auto& r : palette)
      if (r.Page == page) {
        std::cout << sep << Shown(r.Class->ClassName);
        sep = ", ";
      }
    std::cout << "\n";
  }
  Written();
  return 0;
}

std::string PascalQuoted(const std::string& s) {
  std::string r = "'";
  for (char c : s) r += c == '\'' ? std::string("''") : std::string(1, c);
  return r + "'";
}

// A property's value as the inspector shows it.
std::string ValueText(const TPropInfo& Property, const TComponent& Component) {
  switch (Property.Kind) {
    case TTypeKind::tkString:
      return PascalQuoted(Property.GetString(&Component));
    case TTypeKind::tkInteger:
      return std::to_string(Property.GetInteger(&Component));
    case TTypeKind::tkMethod:
      return Property.GetMethod(&Component) ? "(assigned)" : "nil";
  }
  return "";
}

int Inspect(const std::string& Path, const std::string& ClassName) {
  std::vector<Registration> palette;
  LoadedPackage pkg(Path, palette);
  const TComponentClass cls = FindClass(palette, ClassName, Path);
  if (cls->Create == nullptr) throw Failure(Path + ": class " + ClassName + " cannot be created");
  // As a form designer does: through the class's virtual constructor, with
  // no owner, destroyed again before the package goes.
  std::unique_ptr<TComponent> c(cls->Create(nullptr));
  for (const TPropInfo* p : pkg.Services().GetPropList(cls))
    std::cout << Shown(p->Name) << ": " << Shown(p->TypeName) << " = " << Shown(ValueText(*p, *c)) << "\n";
  Written();
  return 0;
}

// The palette picture of a class, checked. It is looked up where the class's
// module keeps its resources: in its language resource module when it has
// one.
std::vector<Byte> PaletteDib(const TClassLibraryServices& Services, TComponentClass Class, const std::string& Path) {
  const HINSTANCE code = Services.FindHInstance(Class);
  HINSTANCE res = nullptr;
  for (TLibModule* m = Services.LibModuleList(); m != nullptr; m = m->Next)
    if (m->Instance == code) res = m->ResInstance;
  if (res == nullptr) throw Failure(Path + ": the module of " + Class->ClassName + " is not registered");
  std::vector<Byte> dib;
  const std::string name = Upper(Class->ClassName);
  if (!Services.LoadResourceData(res, TResId::Of(RT_BITMAP), TResId::Of(name), dib))
    throw Failure(Path + ": no palette picture BITMAP " + name);
  std::vector<Byte> file;
  std::string error;
  if (!PictureFile(dib, file, error)) throw Failure(Path + ": " + error);
  return dib;
}

int Picture(const std::string& Path, const std::string& ClassName, const std::string& Out) {
  std::vector<Registration> palette;
  LoadedPackage pkg(Path, palette);
  const std::vector<Byte> dib = PaletteDib(pkg.Services(), FindClass(palette, ClassName, Path), Path);
  std::vector<Byte> file;
  std::string error;
  if (!PictureFile(dib, file, error)) throw Failure(Path + ": " + error);
  std::ofstream f(Out, std::ios::binary);
  // Some systems refuse a directory only as a file that may not be written.
  std::error_code kind;
  if (!f && std::filesystem::is_directory(Out, kind)) errno = EISDIR;
  if (!f) throw Failure("cannot write " + Out + ": " + std::strerror(errno));
  f.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  f.close();
  if (!f) throw Failure("cannot write " + Out);
  return 0;
}

constexpr const char* HelpText =
    "Usage: vennick-host COMMAND PACKAGE [ARGUMENT...]\n"
    "A stand-in for the development environment: reads, loads and shows component packages.\n"
    "\n"
    "Commands:\n"
    "  info PACKAGE                 the manifest, description and resources (runs none of its code)\n"
    "  resource PACKAGE TYPE NAME   a resource's bytes on standard output (runs none of its code)\n"
    "  palette PACKAGE...           load the packages and print the palette pages they fill\n"
    "  palette --window PACKAGE...  the same in a window, with an inspector of a new component (Windows)\n"
    "  inspect PACKAGE CLASS        the published properties of a new component of CLASS\n"
    "  picture PACKAGE CLASS FILE   write the palette picture of CLASS as a .bmp file\n"
    "\n"
    "Options:\n"
    "  -h, --help                   show this help\n"
    "      --version                show the version\n"
    "\n"
    "Exit status: 0 on success, 1 when a package cannot be read or loaded, 2 for a usage error.\n";

constexpr const char* Commands[] = {"info", "resource", "palette", "inspect", "picture"};

int Usage() {
  std::cerr << "usage: vennick-host info PACKAGE | resource PACKAGE TYPE NAME | palette [--window] PACKAGE... |"
               " inspect PACKAGE CLASS | picture PACKAGE CLASS FILE (--help: more)\n";
  return 2;
}

// Help and version go to standard output; a failed write fails the run.
int Print(const std::string& Text) { return vennick_cli::WriteAll(vennick_cli::TStream::Out, Text) ? 0 : 1; }

// The command, and a line on standard error when it fails.
int Command(const std::vector<std::string>& a) {
  try {
    if (a.size() == 2 && a[0] == "info") return Info(a[1]);
    if (a.size() == 4 && a[0] == "resource") return Resource(a[1], a[2], a[3]);
    if (a.size() >= 2 && a[0] == "palette" && a[1] == "--window")
      return a.size() == 2 ? Usage() : PaletteWindow({a.begin() + 2, a.end()});
    if (a.size() >= 2 && a[0] == "palette") return Palette({a.begin() + 1, a.end()});
    if (a.size() == 3 && a[0] == "inspect") return Inspect(a[1], a[2]);
    if (a.size() == 4 && a[0] == "picture") return Picture(a[1], a[2], a[3]);
    // A word that is no command is named, so that a slip of the keyboard
    // is seen for what it is; a command given the wrong arguments has the
    // usage alone.
    if (!a.empty() && std::find(std::begin(Commands), std::end(Commands), a[0]) == std::end(Commands))
      std::cerr << "vennick-host: unknown " << (a[0].size() > 1 && a[0][0] == '-' ? "option " : "command ")
                << Shown(a[0]) << "\n";
    return Usage();
  } catch (const std::exception& e) {
    std::cerr << "vennick-host: " << Shown(e.what()) << "\n";
    return 1;
  }
}

// The packages that a command loads and runs the code of, named as a
// failure line names them; none for the commands that only read.
std::string Loaded(const std::vector<std::string>& a) {
  std::vector<std::string> paths;
  if (a.size() >= 2 && a[0] == "palette" && a[1] != "--window") paths.assign(a.begin() + 1, a.end());
  if ((a.size() == 3 && a[0] == "inspect") || (a.size() == 4 && a[0] == "picture")) paths.push_back(a[1]);
  std::string what;
  for (const std::string& p : paths) what += (what.empty() ? "" : ", ") + p;
  return what;
}

}  // namespace

int main(int argc, char** argv) {
  // The bytes of a resource, and the lines, as they are on every system.
  vennick_cli::UseBinaryStandardStreams();
  const std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 1 && (a[0] == "--help" || a[0] == "-h")) return Print(HelpText);
  if (a.size() == 1 && a[0] == "--version") return Print(std::string("vennick-host ") + VENNICK_VERSION + "\n");
  // A package's code runs in a process of its own. The window mode stays in
  // the host's: it runs until a person closes it, and what drives it from
  // outside finds it in the process that was started.
  if (const std::string what = Loaded(a); !what.empty()) return isolation::Run(what, [&] { return Command(a); });
  return Command(a);
}
