// The package's own start-up code: its unit table, the entry points through
// which a loader starts and stops the units, the component unit's Register
// and the library entry point. Built once for each package. Which names the routines are exported under is decided
// by the export lists that pkgtool writes (see naming.h): everything here has
// a plain internal name and is hidden unless those lists name it.
#include <iterator>

#include "platform/packages.h"
#include "vennick/vennick.h"

namespace {

// The toolchain's start-up unit that every package carries itself, and the
// component unit: neither has work of its own at start-up or shut-down; they
// only count how often they have been started.
Integer SysInitStarts = 0;
Integer VennickStarts = 0;

void SysInitInit() { ++SysInitStarts; }
void SysInitFInit() { --SysInitStarts; }

}  // namespace

extern "C" {

void VennickUnitInitialization() { ++VennickStarts; }
void VennickUnitFinalization() { --VennickStarts; }

// The component unit's registration: one class on one page, nothing else.
void VennickRegister() { RegisterComponents("Tinkerly", {&TVennick::ClassInfoData}); }

}  // extern "C"

namespace {

using namespace ClassLibraryUnits;

// The units that the package's code uses, in start-up order; the component
// unit last.
// clang-format off
const PackageUnitEntry Units[] = {
    {SystemInit, SystemFInit},
    {SysInitInit, SysInitFInit},
    {SysUtilsInit, SysUtilsFInit},
    {ClassesInit, ClassesFInit},
    {FormsInit, FormsFInit},
    {DialogsInit, DialogsFInit},
    {WinsockInit, WinsockFInit},
    {PackagesInit, PackagesFInit},
    {VennickUnitInitialization, VennickUnitFinalization},
};
// clang-format on

const PackageInfoTable UnitTable = {static_cast<Integer>(std::size(Units)), Units};

TLibModule LibModule;
HINSTANCE ResourceModule = nullptr;

}  // namespace

extern "C" {

PackageInfo PackageGetInfoTable() { return &UnitTable; }
void PackageInitialize() { PackageLoad(&UnitTable); }
void PackageFinalize() { PackageUnload(&UnitTable); }

// The library entry point. Reports success in every case; the attachment
// and detachment of single threads need nothing.
Cardinal PackageLibMain(Cardinal Reason) {
  switch (Reason) {
    case DLL_PROCESS_ATTACH: {
      LibModule.IsLibrary = true;
      LibModule.IsPackage = true;
      const HINSTANCE Self = FindHInstance(&LibModule);
      LibModule.Instance = LibModule.CodeInstance = LibModule.DataInstance = Self;
      // The whole name, however long: a name cut short would find no
      // language module, or another package's.
      const AnsiString FileName = ModuleFileName(Self);
      ResourceModule = FileName.empty() ? nullptr : LoadResourceModule(FileName.c_str());
      LibModule.ResInstance = ResourceModule != nullptr ? ResourceModule : Self;
      RegisterModule(&LibModule);
      break;
    }
    case DLL_PROCESS_DETACH:
      UnregisterModule(&LibModule);
      // Only the language resource module is released: the package's own
      // handle belongs to whoever loaded it. When the process is ending,
      // nothing is: the system takes everything back, and the class
      // library's state may already be gone.
      if (ResourceModule != nullptr && !ProcessTerminating()) FreeLibrary(ResourceModule);
      ResourceModule = nullptr;
      break;
    default:
      break;
  }
  return 1;
}

}  // extern "C"

// On this platform the loader's calls for the process come as the library's
// load and unload hooks.
__attribute__((constructor)) static void PackageAttach() { PackageLibMain(DLL_PROCESS_ATTACH); }
__attribute__((destructor)) static void PackageDetach() { PackageLibMain(DLL_PROCESS_DETACH); }
