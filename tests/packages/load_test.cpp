// The packages loaded into this process with the class library's module
// calls, as a host loads them: module registration, the language resource
// module, the unit table, Register and the exported names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>

#include "naming.h"
#include "support.h"
#include "support/backend.h"
#include "vennick/vennick.h"

using namespace pkgtest;
using testkit::TLocaleScope;

namespace {

constexpr naming::Format ExportFormat = naming::Format::VENNICK_EXPORT_FORMAT;
std::string Spelt(const std::string& Name) { return naming::Spelt(Name, ExportFormat); }

// Class-library packages stay once loaded, as the host keeps them: their
// never-destroyed state must outlive anything that may still reach it.
enum class Kind { Package, ClassLibrary };

struct Handle {
  HINSTANCE H = nullptr;
  bool Keep = false;
  explicit Handle(const std::string& Path, Kind What = Kind::Package)
      : H(LoadLibrary(Path)), Keep(What == Kind::ClassLibrary) {
    if (H == nullptr) throw std::runtime_error(Path + ": " + LastLoadError());
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }
  void Close() {
    if (H != nullptr && !Keep) FreeLibrary(H);
    H = nullptr;
  }
  void* Sym(const std::string& Name) const { return GetProcAddress(H, Name); }
};

bool IsLoaded(const std::string& Path) { return testkit::FileIsMapped(Path); }

// From a class-library package, or from a package: the look-up goes on into
// what the package requires.
const TClassLibraryServices* ServicesOf(const Handle& Module) {
  auto get = reinterpret_cast<const TClassLibraryServices* (*)()>(Module.Sym("ClassLibraryServices"));
  if (get == nullptr) throw std::runtime_error("no ClassLibraryServices");
  return get();
}

class PackageLoading : public ::testing::TestWithParam<PackageCase> {
 protected:
  std::string PackagePath(const std::string& D) const { return D + "/" + GetParam().Name + VENNICK_MODULE_SUFFIX; }
  std::string VclPath(const std::string& D) const { return D + "/" + GetParam().ClassLibrary + VENNICK_MODULE_SUFFIX; }
  bool Dotted() const { return GetParam().Version == 3; }
  std::string NameOf(const naming::Export& E, bool DottedScheme) const {
    return naming::NameFor(E, DottedScheme, ExportFormat);
  }
};

constexpr Kind ClassLibrary = Kind::ClassLibrary;

TEST_P(PackageLoading, LoadingRegistersTheModuleAndUnloadingTakesItOff) {
  TLocaleScope locale("C");
  Handle vcl(VclPath(VENNICK_PACKAGE_DIR), ClassLibrary);
  const TClassLibraryServices* svc = ServicesOf(vcl);
  EXPECT_EQ(std::string(svc->Version), std::to_string(GetParam().Version) + ".0");
  ASSERT_EQ(svc->LibModuleList(), nullptr);
  {
    Handle pkg(PackagePath(VENNICK_PACKAGE_DIR));
    const TLibModule* m = svc->LibModuleList();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Next, nullptr);
    EXPECT_TRUE(m->IsLibrary);
    EXPECT_TRUE(m->IsPackage);
    EXPECT_EQ(m->Instance, svc->FindHInstance(pkg.Sym("Initialize")));
    EXPECT_EQ(m->CodeInstance, m->Instance);
    EXPECT_EQ(m->DataInstance, m->Instance);
    EXPECT_EQ(m->ResInstance, m->Instance) << "without a resource module the package is its own";
    pkg.Close();
    EXPECT_EQ(svc->LibModuleList(), nullptr);
  }
}

// The exported entry point may be called again by a host: a second attach
// must not link the record to itself, nor a second detach take off another.
TEST_P(PackageLoading, AttachingOrDetachingTwiceThroughTheEntryPointLeavesTheListAsItWas) {
  if (Dotted()) GTEST_SKIP() << "the library entry point is exported from 4.0 on";
  TLocaleScope locale("C");
  Handle vcl(VclPath(VENNICK_PACKAGE_DIR), ClassLibrary);
  const TClassLibraryServices* svc = ServicesOf(vcl);
  Handle pkg(PackagePath(VENNICK_PACKAGE_DIR));
  const auto libMain = reinterpret_cast<Cardinal (*)(Cardinal)>(
      pkg.Sym("_V" + naming::Part(naming::Capitalised(GetParam().Name)) + "7LibMain$c"));
  ASSERT_NE(libMain, nullptr);
  const TLibModule* m = svc->LibModuleList();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(libMain(1), 1u);
  EXPECT_EQ(svc->LibModuleList(), m);
  EXPECT_EQ(m->Next, nullptr);
  EXPECT_EQ(libMain(0), 1u);
  EXPECT_EQ(libMain(0), 1u);
  EXPECT_EQ(svc->LibModuleList(), nullptr);
  EXPECT_EQ(libMain(1), 1u);
  EXPECT_EQ(svc->LibModuleList(), m);
  pkg.Close();
  EXPECT_EQ(svc->LibModuleList(), nullptr);
}

TEST_P(PackageLoading, InitializeRegisterFinalizeStartRegisterAndStopOnly) {
  TLocaleScope locale("C");
  Handle vcl(VclPath(VENNICK_PACKAGE_DIR), ClassLibrary);
  const TClassLibraryServices* svc = ServicesOf(vcl);
  std::vector<std::pair<std::string, std::vector<TComponentClass>>> calls;
  svc->SetRegisterComponentsHook(
      [&](const AnsiString& Page, const std::vector<TComponentClass>& Classes) { calls.emplace_back(Page, Classes); });

  // What a component or a socket would leave behind: descriptors, threads,
  // windows (Windows).
  const std::string before = testkit::ProcessResources();
  {
    Handle pkg(PackagePath(VENNICK_PACKAGE_DIR));
    reinterpret_cast<void (*)()>(pkg.Sym("Initialize"))();

    auto reg = reinterpret_cast<void (*)()>(pkg.Sym(naming::RegisterName("vennick", Dotted(), ExportFormat)));
    ASSERT_NE(reg, nullptr);
    reg();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, "Tinkerly");
    ASSERT_EQ(calls[0].second.size(), 1u);
    EXPECT_STREQ(calls[0].second[0]->ClassName, "TVennick");
    EXPECT_EQ(static_cast<const void*>(calls[0].second[0]), pkg.Sym(NameOf(naming::UnitExports::Items[15], Dotted())))
        << "the registered class is the exported type information";

    reinterpret_cast<void (*)()>(pkg.Sym("Finalize"))();
    EXPECT_EQ(testkit::ProcessResources(), before)
        << "loading opened a descriptor (a socket?), a window or started a thread";
  }
  svc->SetRegisterComponentsHook(nullptr);
}

TEST_P(PackageLoading, ExportsArePresentUnderTheirSchemesNames) {
  Handle vcl(VclPath(VENNICK_PACKAGE_DIR), ClassLibrary);
  Handle pkg(PackagePath(VENNICK_PACKAGE_DIR));
  for (const auto& e : naming::UnitExports::Items) {
    EXPECT_NE(pkg.Sym(NameOf(e, Dotted())), nullptr) << NameOf(e, Dotted());
    EXPECT_EQ(pkg.Sym(NameOf(e, !Dotted())), nullptr) << NameOf(e, !Dotted());
  }
  const std::string p = GetParam().Name;
  for (const char* routine : {"Initialize", "Finalize", "@GetPackageInfoTable"}) {
    void* plain = pkg.Sym(Spelt(routine));
    EXPECT_NE(plain, nullptr) << routine;
    EXPECT_EQ(pkg.Sym(NameOf(naming::PackageEntry(p.c_str(), routine, ""), Dotted())), plain) << routine;
  }
  const std::string libMain = "_V" + naming::Part(naming::Capitalised(p)) + "7LibMain$c";
  EXPECT_EQ(pkg.Sym(libMain) != nullptr, !Dotted()) << "the library entry point is exported from 4.0 on";
  // The schemes pinned down by one name each.
  EXPECT_NE(pkg.Sym(Spelt(Dotted() ? "vennick.TVennick.ConnectTo@757DFE79" : "_V7Vennick8TVennick9ConnectTo$s")),
            nullptr);
  // Nothing of the implementation shows.
  EXPECT_EQ(pkg.Sym("_ZN8TVennick6CancelEv"), nullptr);
  EXPECT_EQ(pkg.Sym("PackageInitialize"), nullptr);
}

// Every routine's name of both schemes written out by hand from the rules
// (the dotted codes computed apart from naming.h), so that a wrong parameter
// code or declaration in the table that the export lists come from shows.
TEST_P(PackageLoading, EachRoutineIsExportedUnderItsNameWrittenOut) {
  Handle vcl(VclPath(VENNICK_PACKAGE_DIR), ClassLibrary);
  Handle pkg(PackagePath(VENNICK_PACKAGE_DIR));
  const struct {
    const char* Dotted;
    const char* Decorated;
  } names[] = {
      {"vennick.TVennick.ConnectTo@757DFE79", "_V7Vennick8TVennick9ConnectTo$s"},
      {"vennick.TVennick.DoFinger@C3C795D6", "_V7Vennick8TVennick8DoFinger$ss"},
      {"vennick.TVennick.EsperaWSA@27FDAF39", "_V7Vennick8TVennick9EsperaWSA$ii"},
      {"vennick.TVennick.FingerIt@86FD63D4", "_V7Vennick8TVennick8FingerIt$v"},
      {"vennick.TVennick.RessetejaWSA@CFB9BA1F", "_V7Vennick8TVennick12RessetejaWSA$i"},
      {"vennick.TVennick.WMUSER@B123E58F", "_V7Vennick8TVennick6WMUSER$r8TMessage"},
      {"vennick.TVennick.WMUSERHOST@44B3C905", "_V7Vennick8TVennick10WMUSERHOST$r8TMessage"},
      {"vennick.TVennick.WndProc@7E29859D", "_V7Vennick8TVennick7WndProc$r8TMessage"},
  };
  for (const auto& n : names) {
    const std::string name = Dotted() ? n.Dotted : n.Decorated;
    EXPECT_NE(pkg.Sym(Spelt(name)), nullptr) << name;
  }
  const std::string libMain = "_V11Vennickpkg" + std::to_string(GetParam().Version) + "7LibMain$c";
  EXPECT_EQ(pkg.Sym(libMain) != nullptr, !Dotted()) << libMain;
}

// Two packages on one class library: taking either off the module list
// leaves the other on it, found by its instance. The second is a copy of the
// package in a folder of its own, bound to the class library already loaded.
class TwoModules : public ::testing::TestWithParam<bool> {};

TEST_P(TwoModules, UnloadingOneKeepsTheOtherListed) {
  TLocaleScope locale("C");
  const std::string dir = VENNICK_PACKAGE_DIR;
  ScratchDir scratch;
  for (const std::string& f :
       {"vcl50" + std::string(VENNICK_MODULE_SUFFIX), "vennickpkg5" + std::string(VENNICK_MODULE_SUFFIX)})
    std::filesystem::copy_file(dir + "/" + f, scratch / f);
  Handle vcl(dir + "/vcl50" VENNICK_MODULE_SUFFIX, ClassLibrary);
  const TClassLibraryServices* svc = ServicesOf(vcl);
  ASSERT_EQ(svc->LibModuleList(), nullptr);
  Handle first(dir + "/vennickpkg5" VENNICK_MODULE_SUFFIX);
  Handle second(scratch / ("vennickpkg5" VENNICK_MODULE_SUFFIX));
  ASSERT_EQ(ServicesOf(second), svc) << "the copy is bound to the class library already loaded";
  const HINSTANCE firstInstance = svc->FindHInstance(first.Sym("Initialize"));
  const HINSTANCE secondInstance = svc->FindHInstance(second.Sym("Initialize"));
  ASSERT_NE(firstInstance, secondInstance);
  std::vector<HINSTANCE> listed;
  for (const TLibModule* m = svc->LibModuleList(); m != nullptr; m = m->Next) listed.push_back(m->Instance);
  ASSERT_EQ(listed.size(), 2u);

  const bool unloadFirst = GetParam();
  Handle& gone = unloadFirst ? first : second;
  Handle& stays = unloadFirst ? second : first;
  const HINSTANCE staying = unloadFirst ? secondInstance : firstInstance;
  gone.Close();
  const TLibModule* m = svc->LibModuleList();
  ASSERT_NE(m, nullptr) << "the other module went off the list as well";
  EXPECT_EQ(m->Instance, staying);
  EXPECT_EQ(m->Instance, svc->FindHInstance(stays.Sym("Initialize")));
  EXPECT_EQ(m->Next, nullptr);
  stays.Close();
  EXPECT_EQ(svc->LibModuleList(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Either, TwoModules, ::testing::Bool(), [](const auto& p) {
  return p.param ? std::string("FirstLoaded") : std::string("LastLoaded");
});

// PackageLoad starts the units of a table in its order and PackageUnload
// stops them in reverse; a unit that fails to start leaves none running.
std::vector<std::string> UnitLog;
template <char U>
void Start() {
  UnitLog.push_back(std::string("start ") + U);
}
template <char U>
void Stop() {
  UnitLog.push_back(std::string("stop ") + U);
}
void FailToStart() { throw std::runtime_error("unit failed"); }

TEST(PackageLoad, StartsUnitsInTableOrderAndStopsThemInReverse) {
  const PackageUnitEntry units[] = {
      {Start<'a'>, Stop<'a'>}, {nullptr, Stop<'b'>}, {Start<'c'>, nullptr}, {Start<'d'>, Stop<'d'>}};
  const PackageInfoTable table = {4, units};
  UnitLog.clear();
  PackageLoad(&table);
  EXPECT_EQ(UnitLog, (std::vector<std::string>{"start a", "start c", "start d"}));
  UnitLog.clear();
  PackageUnload(&table);
  EXPECT_EQ(UnitLog, (std::vector<std::string>{"stop d", "stop b", "stop a"}));

  const PackageUnitEntry failing[] = {
      {Start<'a'>, Stop<'a'>}, {Start<'b'>, Stop<'b'>}, {FailToStart, Stop<'x'>}, {Start<'d'>, Stop<'d'>}};
  const PackageInfoTable bad = {4, failing};
  UnitLog.clear();
  EXPECT_THROW(PackageLoad(&bad), std::runtime_error);
  EXPECT_EQ(UnitLog, (std::vector<std::string>{"start a", "start b", "stop b", "stop a"}));
}

// The names written out here, not taken from the table that the build makes
// the export lists from: a routine bound to the wrong name there must show.
struct LiteralNames {
  const char* Register;
  const char* TypeInfo;
  const char* Class;
  const char* Create;
  const char* Destroy;
  const char* Cancel;
  const char* Initialization;
  const char* Finalization;
};

const LiteralNames& NamesOf(int Version) {
  static const LiteralNames Dotted = {
      "vennick.Register@144A8FB3",        "vennick.TVennick.TypeInfo@A4CC373F", "vennick.TVennick@0CE0967F",
      "vennick.TVennick.Create@37378939", "vennick.TVennick.Destroy@90B4AFE0",  "vennick.TVennick.Cancel@2608BC3A",
      "vennick.Initialization@0B105AEE",  "vennick.Finalization@5FB48A52",
  };
  static const LiteralNames Decorated = {
      "_V7Vennick8Register$v",         "_V7Vennick8TVennick$T",
      "_V7Vennick8TVennick$C",         "_V7Vennick8TVennick6Create$p10TComponent",
      "_V7Vennick8TVennick7Destroy$v", "_V7Vennick8TVennick6Cancel$v",
      "_V7Vennick14Initialization$v",  "_V7Vennick12Finalization$v",
  };
  return Version == 3 ? Dotted : Decorated;
}

// The package's entry points under their qualified names, written out.
std::vector<std::pair<std::string, std::string>> QualifiedEntries(int Version) {
  const std::string v = std::to_string(Version);
  if (Version == 3)
    return {{"Initialize", "vennickpkg3.Initialize@CB16F7BD"},
            {"Finalize", "vennickpkg3.Finalize@02B238D1"},
            {"@GetPackageInfoTable", "vennickpkg3.@GetPackageInfoTable@0A97016B"}};
  return {{"Initialize", "_V11Vennickpkg" + v + "10Initialize$v"},
          {"Finalize", "_V11Vennickpkg" + v + "8Finalize$v"},
          {"@GetPackageInfoTable", "_V11Vennickpkg" + v + "20@GetPackageInfoTable$v"}};
}

// A routine of the component class called through its exported address, in
// the calling convention of the class's own code (the object in a register,
// on 32-bit Windows), which the compiler otherwise keeps for members.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
template <class... A>
using TMember = void(VENNICK_MEMBER_CALL*)(A...);
#pragma GCC diagnostic pop

TEST_P(PackageLoading, ExportsAreBoundToTheRoutinesTheyName) {
  TLocaleScope locale("C");
  Handle vcl(VclPath(VENNICK_PACKAGE_DIR), ClassLibrary);
  Handle pkg(PackagePath(VENNICK_PACKAGE_DIR));
  const TClassLibraryServices* svc = ServicesOf(vcl);
  const LiteralNames& names = NamesOf(GetParam().Version);
  auto sym = [&](const std::string& Name) {
    void* p = pkg.Sym(Spelt(Name));
    if (p == nullptr) ADD_FAILURE() << "no export " << Name;
    return p;
  };

  // Register hands over the class it registers: that is the type information.
  std::vector<TComponentClass> registered;
  svc->SetRegisterComponentsHook(
      [&](const AnsiString&, const std::vector<TComponentClass>& Classes) { registered = Classes; });
  void* reg = sym(names.Register);
  ASSERT_NE(reg, nullptr);
  reinterpret_cast<void (*)()>(reg)();
  svc->SetRegisterComponentsHook(nullptr);
  ASSERT_EQ(registered.size(), 1u) << "the Register export registers one class";
  const TComponentClass cls = registered[0];
  ASSERT_STREQ(cls->ClassName, "TVennick");
  EXPECT_EQ(sym(names.TypeInfo), static_cast<const void*>(cls));

  // A component made through its class: its dispatch table is the class
  // export (an object points past the table's first two entries, offset and
  // type), and the table's first routine is the destructor, Destroy.
  std::unique_ptr<TComponent> made(cls->Create(nullptr));
  void* const* dispatch = *reinterpret_cast<void* const* const*>(made.get());
  EXPECT_EQ(static_cast<const void*>(dispatch), static_cast<char*>(sym(names.Class)) + 2 * sizeof(void*));
  EXPECT_EQ(dispatch[0], sym(names.Destroy));

  // Cancel raises the abort flag.
  auto* component = static_cast<TVennick*>(made.get());
  ASSERT_FALSE(component->GetAbort());
  void* cancel = sym(names.Cancel);
  ASSERT_NE(cancel, nullptr);
  reinterpret_cast<TMember<TVennick*>>(cancel)(component);
  EXPECT_TRUE(component->GetAbort());
  made.reset();

  // Create, called on bare storage, makes a component as the class does;
  // Destroy takes it down again.
  void* create = sym(names.Create);
  void* destroy = sym(names.Destroy);
  ASSERT_NE(create, nullptr);
  ASSERT_NE(destroy, nullptr);
  alignas(TVennick) unsigned char storage[sizeof(TVennick)];
  reinterpret_cast<TMember<void*, TComponent*>>(create)(storage, nullptr);
  auto* built = reinterpret_cast<TVennick*>(storage);
  EXPECT_EQ(*reinterpret_cast<void* const*>(storage), static_cast<const void*>(dispatch));
  EXPECT_EQ(built->GetFingerPort(), 79);
  EXPECT_NE(built->GetWindowHandle(), nullptr);
  reinterpret_cast<TMember<void*>>(destroy)(storage);

  // The component unit's own routines are the last pair of the unit table.
  auto table = reinterpret_cast<PackageInfo (*)()>(sym("@GetPackageInfoTable"))();
  ASSERT_GT(table->UnitCount, 0);
  const PackageUnitEntry& last = table->UnitInfo[table->UnitCount - 1];
  EXPECT_EQ(reinterpret_cast<void*>(last.Init), sym(names.Initialization));
  EXPECT_EQ(reinterpret_cast<void*>(last.FInit), sym(names.Finalization));

  // The entry points under their qualified names are the plain ones.
  for (const auto& [plain, qualified] : QualifiedEntries(GetParam().Version))
    EXPECT_EQ(sym(qualified), sym(plain)) << qualified;
  reinterpret_cast<void (*)()>(sym("Initialize"))();
  reinterpret_cast<void (*)()>(sym("Finalize"))();
}

// The units start in the order of the unit table: the class library's units
// as they build on one another, the package's SysInit right after System, the
// component unit last.
TEST_P(PackageLoading, UnitTableListsTheUnitsInStartUpOrder) {
  Handle vcl(VclPath(VENNICK_PACKAGE_DIR), ClassLibrary);
  Handle pkg(PackagePath(VENNICK_PACKAGE_DIR));
  const TClassLibraryServices* svc = ServicesOf(vcl);
  auto table = reinterpret_cast<PackageInfo (*)()>(pkg.Sym(Spelt("@GetPackageInfoTable")))();
  // A class-library unit's routine in the class-library package, by its
  // linkage name.
  auto unit = [&](const std::string& Routine) {
    return vcl.Sym("_ZN17ClassLibraryUnits" + std::to_string(Routine.size()) + Routine + "Ev");
  };
  const struct {
    const char* Unit;
    void* Init;
    void* FInit;
  } want[] = {
      {"System", unit("SystemInit"), unit("SystemFInit")},
      {"SysInit", nullptr, nullptr},  // the package's own, checked below
      {"SysUtils", unit("SysUtilsInit"), unit("SysUtilsFInit")},
      {"Classes", unit("ClassesInit"), unit("ClassesFInit")},
      {"Forms", unit("FormsInit"), unit("FormsFInit")},
      {"Dialogs", unit("DialogsInit"), unit("DialogsFInit")},
      {"Winsock", unit("WinsockInit"), unit("WinsockFInit")},
      {"Packages", unit("PackagesInit"), unit("PackagesFInit")},
      {"vennick", pkg.Sym(Spelt(NamesOf(GetParam().Version).Initialization)),
       pkg.Sym(Spelt(NamesOf(GetParam().Version).Finalization))},
  };
  ASSERT_EQ(table->UnitCount, static_cast<Integer>(std::size(want)));
  const HINSTANCE self = svc->FindHInstance(pkg.Sym("Initialize"));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const PackageUnitEntry& e = table->UnitInfo[i];
    if (want[i].Init == nullptr) {
      EXPECT_EQ(svc->FindHInstance(reinterpret_cast<void*>(e.Init)), self) << want[i].Unit;
      EXPECT_EQ(svc->FindHInstance(reinterpret_cast<void*>(e.FInit)), self) << want[i].Unit;
      EXPECT_NE(e.Init, e.FInit) << want[i].Unit;
      continue;
    }
    ASSERT_NE(want[i].Init, nullptr) << want[i].Unit;
    EXPECT_EQ(testkit::CallTarget(reinterpret_cast<void*>(e.Init)), want[i].Init)
        << "unit " << i << " should be " << want[i].Unit;
    EXPECT_EQ(testkit::CallTarget(reinterpret_cast<void*>(e.FInit)), want[i].FInit)
        << "unit " << i << " should be " << want[i].Unit;
  }
}

INSTANTIATE_TEST_SUITE_P(All, PackageLoading, ::testing::ValuesIn(Packages()),
                         [](const auto& p) { return CaseName(p.param); });

struct LocaleCase {
  const char* Name;
  const char* Locale;
  bool Found;
  // The fixture copied to a directory whose path is far longer than the
  // system's customary limit of MAX_PATH characters.
  bool Deep = false;
};

void PrintTo(const LocaleCase& C, std::ostream* Os) { *Os << C.Locale << (C.Deep ? " (deep path)" : ""); }

const std::string Suffix = VENNICK_MODULE_SUFFIX;

class ResourceModule : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(ResourceModule, IsLoadedForTheLocaleUsedForResourcesAndReleasedOnUnload) {
  if (const std::string why = testkit::CannotLoadFromDeepPaths(); GetParam().Deep && !why.empty()) GTEST_SKIP() << why;
  TLocaleScope locale(GetParam().Locale);
  ScratchDir scratch;
  std::string dir = VENNICK_LANG_DIR;
  if (GetParam().Deep) {
    dir = scratch.Path();
    while (dir.size() <= 2 * MAX_PATH) dir += "/" + std::string(100, 'd');
    std::filesystem::create_directories(dir);
    for (const std::string& f : {"vcl50" + Suffix, "vennickpkg5" + Suffix, std::string("vennickpkg5.es")})
      std::filesystem::copy_file(std::string(VENNICK_LANG_DIR) + "/" + f, dir + "/" + f);
  }
  const std::string langModule = dir + "/vennickpkg5.es";
  Handle vcl(dir + "/vcl50" + Suffix, ClassLibrary);
  Handle pkg(dir + "/vennickpkg5" + Suffix);
  // The class library that the package is bound to: another copy of vcl50
  // that an earlier test left loaded answers to the same name.
  const TClassLibraryServices* svc = ServicesOf(pkg);
  const TLibModule* m = svc->LibModuleList();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->ResInstance != m->Instance, GetParam().Found);
  EXPECT_EQ(IsLoaded(langModule), GetParam().Found);

  std::vector<Byte> description;
  ASSERT_TRUE(svc->LoadResourceData(m->ResInstance, TResId::Of(RT_RCDATA), TResId::Of("DESCRIPTION"), description));
  std::string text;
  for (std::size_t i = 0; i + 1 < description.size() && description[i]; i += 2)
    text.push_back(static_cast<char>(description[i]));
  EXPECT_EQ(text, GetParam().Found ? "Componente TVennick" : "TVennick");

  pkg.Close();
  EXPECT_FALSE(IsLoaded(langModule)) << "the resource module is released with the package";
  EXPECT_EQ(svc->LibModuleList(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Locales, ResourceModule,
                         ::testing::Values(LocaleCase{"LanguageAndCountry", "es_ES.UTF-8", true},
                                           LocaleCase{"LanguageOnly", "es", true},
                                           LocaleCase{"OtherLanguage", "fr_FR.UTF-8", false},
                                           LocaleCase{"CLocale", "C", false},
                                           LocaleCase{"DeepPath", "es_ES.UTF-8", true, true}),
                         [](const auto& p) { return std::string(p.param.Name); });

// A host that ends while a package is still loaded: the package's unload hook
// then runs as the process exits, after the class library's own statics may
// already be gone. The language module is what it would have released.
TEST(PackageAtExit, AProcessThatEndsWithAPackageAndItsLanguageModuleLoadedExitsCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string dir = VENNICK_LANG_DIR;
  EXPECT_EXIT(
      {
        TLocaleScope locale("es_ES.UTF-8");
        const HINSTANCE vcl = LoadLibrary(dir + "/vcl50" + Suffix);
        const HINSTANCE pkg = LoadLibrary(dir + "/vennickpkg5" + Suffix);
        if (vcl == nullptr || pkg == nullptr || !IsLoaded(dir + "/vennickpkg5.es")) std::_Exit(3);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
