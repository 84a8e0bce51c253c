#include "platform/packages.h"

#include <atomic>
#include <cstdlib>

namespace {

TRegisterComponentsHook& RegisterHook() {
  static TRegisterComponentsHook Hook;
  return Hook;
}

TLibModule* ModuleList = nullptr;

// Raised by an exit handler. The C library runs the exit handlers (and with
// them the destructors of every library's statics) before the unload hooks of
// the libraries still loaded, so by the time such a hook runs at exit this
// handler, registered when the class library was loaded, has run.
std::atomic<bool> Terminating{false};
const bool TerminatingHandler = std::atexit([] { Terminating = true; }) == 0;

}  // namespace

bool ProcessTerminating() { return Terminating; }

void RegisterComponents(const AnsiString& Page, std::initializer_list<TComponentClass> Classes) {
  if (RegisterHook()) RegisterHook()(Page, std::vector<TComponentClass>(Classes));
}

TRegisterComponentsHook SetRegisterComponentsHook(TRegisterComponentsHook Hook) {
  TRegisterComponentsHook Old = std::move(RegisterHook());
  RegisterHook() = std::move(Hook);
  return Old;
}

void PackageLoad(PackageInfo Info) {
  Integer Started = 0;
  try {
    for (; Started < Info->UnitCount; ++Started)
      if (Info->UnitInfo[Started].Init != nullptr) Info->UnitInfo[Started].Init();
  } catch (...) {
    // The unit that failed counts as not started; the ones before it are
    // stopped so that a failed load leaves nothing running.
    while (Started-- > 0)
      if (Info->UnitInfo[Started].FInit != nullptr) Info->UnitInfo[Started].FInit();
    throw;
  }
}

void PackageUnload(PackageInfo Info) {
  for (Integer i = Info->UnitCount; i-- > 0;)
    if (Info->UnitInfo[i].FInit != nullptr) Info->UnitInfo[i].FInit();
}

// The class library's units have no work of their own at start-up or
// shut-down here; their routines are what a package's unit table lists.
namespace ClassLibraryUnits {
void SystemInit() {}
void SystemFInit() {}
void SysUtilsInit() {}
void SysUtilsFInit() {}
void ClassesInit() {}
void ClassesFInit() {}
void FormsInit() {}
void FormsFInit() {}
void DialogsInit() {}
void DialogsFInit() {}
void WinsockInit() {}
void WinsockFInit() {}
void PackagesInit() {}
void PackagesFInit() {}
}  // namespace ClassLibraryUnits

// A record already on the list stays where it is: linked in again, it would
// point to itself, and its removal would leave the list on a record that goes.
void RegisterModule(TLibModule* LibModule) {
  for (const TLibModule* m = ModuleList; m != nullptr; m = m->Next)
    if (m == LibModule) return;
  LibModule->Next = ModuleList;
  ModuleList = LibModule;
}

void UnregisterModule(TLibModule* LibModule) {
  for (TLibModule** p = &ModuleList; *p != nullptr; p = &(*p)->Next) {
    if (*p == LibModule) {
      *p = LibModule->Next;
      LibModule->Next = nullptr;
      return;
    }
  }
}

TLibModule* LibModuleList() { return ModuleList; }

#ifndef VENNICK_VCL_VERSION
#define VENNICK_VCL_VERSION ""
#endif

extern "C" const TClassLibraryServices* ClassLibraryServices() {
  static const TClassLibraryServices Services = {
      VENNICK_VCL_VERSION, SetRegisterComponentsHook, LibModuleList, GetPropList, FindHInstance, LoadResourceData,
  };
  return &Services;
}
