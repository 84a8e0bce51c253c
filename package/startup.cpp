// The package's own start-up code: its unit table, the entry points through
// which a loader starts and stops the units, the component unit's Register
// and the work of the library entry point, which the system's loader reaches
// through entry_elf.cpp or entry_pe.cpp. Built once for each package. Which
// names the routines are exported under is decided by the export lists that
// pkgtool writes (see naming.h): everything here has a plain internal name and
// is hidden unless those lists name it.
#include <iterator>

#include "entry.h"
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

bool Registered() {
  for (const TLibModule* m = LibModuleList(); m != nullptr; m = m->Next)
    if (m == &LibModule) return true;
  return false;
}

}  // namespace

extern "C" {

PackageInfo PackageGetInfoTable() { return &UnitTable; }
void PackageInitialize() { PackageLoad(&UnitTable); }
void PackageFinalize() { PackageUnload(&UnitTable); }

// The library entry point, as the package exports it: the loader's call for
// the process, with the module found from an address in it.
Cardinal PackageLibMain(Cardinal Reason) {
  return PackageEntry(FindHInstance(&LibModule), Reason, Reason == DLL_PROCESS_DETACH && ProcessTerminating());
}

}  // extern "C"

// Reports success in every case; the attachment and detachment of single
// threads need nothing.
Cardinal PackageEntry(HINSTANCE Self, Cardinal Reason, bool ProcessEnding) {
  switch (Reason) {
    case DLL_PROCESS_ATTACH: {
      // A host may call the exported entry point again: the package is
      // attached already, and its language module is loaded.
      if (Registered()) return 1;
      LibModule.IsLibrary = true;
      LibModule.IsPackage = true;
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
      // When the process is ending, nothing is released: the system takes
      // everything back, and the class library's state may already be gone.
      if (ProcessEnding || !Registered()) break;
      UnregisterModule(&LibModule);
      // Only the language resource module is released: the package's own
      // handle belongs to whoever loaded it.
      if (ResourceModule != nullptr) FreeLibrary(ResourceModule);
      ResourceModule = nullptr;
      break;
    default:
      break;
  }
  return 1;
}
