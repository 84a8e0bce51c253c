// Packages: registration of components on the palette, the start and stop of
// a package's units, the list of loaded modules, language resource modules
// and access to the compiled resources that a module carries.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <vector>

#include "classes.h"

// Windows' macros of our names set aside up to end_windows_names.h, below
// everything this header includes.
#include "begin_windows_names.h"

// ---------------------------------------------------------------------------
// Registration

using TRegisterComponentsHook =
    std::function<void(const AnsiString& Page, const std::vector<TComponentClass>& Classes)>;

// Puts the classes on a page of the host's palette. Without a host hook the
// registration has nowhere to go and is dropped.
void RegisterComponents(const AnsiString& Page, std::initializer_list<TComponentClass> Classes);
// Returns the hook it replaces; an empty hook drops registrations again.
TRegisterComponentsHook SetRegisterComponentsHook(TRegisterComponentsHook Hook);

// ---------------------------------------------------------------------------
// The unit table of a package: one pair of routines for each unit that the
// package's code uses, in start-up order.

using TUnitProc = void (*)();

struct PackageUnitEntry {
  TUnitProc Init;
  TUnitProc FInit;
};

struct PackageInfoTable {
  Integer UnitCount;
  const PackageUnitEntry* UnitInfo;
};
using PackageInfo = const PackageInfoTable*;

// Starts the units in table order. Should one fail (throw), those already
// started are stopped in reverse order and the exception goes on.
void PackageLoad(PackageInfo Info);
// Stops the units in reverse table order.
void PackageUnload(PackageInfo Info);

// The start-up and shut-down routines of the class library's own units, for
// the unit tables of the packages that use them. They count starts only: the
// class library's state sets itself up on first use.
namespace ClassLibraryUnits {
void SystemInit();
void SystemFInit();
void SysUtilsInit();
void SysUtilsFInit();
void ClassesInit();
void ClassesFInit();
void FormsInit();
void FormsFInit();
void DialogsInit();
void DialogsFInit();
void WinsockInit();
void WinsockFInit();
void PackagesInit();
void PackagesFInit();
}  // namespace ClassLibraryUnits

// ---------------------------------------------------------------------------
// Modules

constexpr Cardinal MAX_PATH = 260;

constexpr Cardinal DLL_PROCESS_DETACH = 0;
constexpr Cardinal DLL_PROCESS_ATTACH = 1;
constexpr Cardinal DLL_THREAD_ATTACH = 2;
constexpr Cardinal DLL_THREAD_DETACH = 3;

// The record by which a module (the program, a package) is known to the class
// library. The module owns it; RegisterModule only links it into the list.
struct TLibModule {
  TLibModule* Next = nullptr;
  HINSTANCE Instance = nullptr;
  HINSTANCE CodeInstance = nullptr;
  HINSTANCE DataInstance = nullptr;
  // Where the module's resources are looked up: its language resource module
  // when it has one, otherwise the module itself.
  HINSTANCE ResInstance = nullptr;
  bool IsLibrary = false;
  bool IsPackage = false;
};

void RegisterModule(TLibModule* LibModule);
void UnregisterModule(TLibModule* LibModule);
// The most recently registered module first.
TLibModule* LibModuleList();

// A module handle is the address at which the module is mapped.
// Loads a shared library (running its start-up code); nullptr on failure.
HINSTANCE LoadLibrary(const AnsiString& FileName);
// Why the calling thread's last LoadLibrary failed, in one line, as the
// system tells it.
AnsiString LastLoadError();
// Releases a handle that LoadLibrary gave; false for any other value.
#if defined(_WIN32)
// The system's own call, declared as windows.h declares it (nonzero for true),
// so that a program may include windows.h beside this header.
extern "C" __declspec(dllimport) int __stdcall FreeLibrary(HINSTANCE hLibModule);
#else
bool FreeLibrary(HINSTANCE Module);
#endif
// What the module exports under the name (a routine or a variable); nullptr
// when it exports nothing by that name.
void* GetProcAddress(HINSTANCE Module, const AnsiString& Name);
// The module whose image holds Address, loaded by anyone; nullptr for none.
HINSTANCE FindHInstance(const void* Address);
// Copies the module's file name (at most Size - 1 characters and a zero) and
// returns its length; 0 when the handle is not a loaded module.
Cardinal GetModuleFileName(HINSTANCE Module, char* Buffer, Cardinal Size);
// The module's whole file name, however long; empty when the handle is not a
// loaded module. Our code uses this one: a path is not cut at MAX_PATH.
AnsiString ModuleFileName(HINSTANCE Module);

// True once the process has begun to end. Unload hooks that run then must
// release nothing, as on Windows at process termination: the state that a
// release would go through may already have been torn down.
bool ProcessTerminating();

// Looks for a language resource module that belongs to the module file: for
// "dir/name.so" and the user's locale ll_CC (from LC_ALL, LC_MESSAGES or
// LANG, in that order) it tries "dir/name.ll_CC" and then "dir/name.ll".
// Returns the loaded module, or nullptr when there is none; the caller
// releases it with FreeLibrary.
HINSTANCE LoadResourceModule(const char* ModuleName);

// ---------------------------------------------------------------------------
// Resources, as a compiled resource file (.res) holds them

constexpr Word RT_BITMAP = 2;
constexpr Word RT_ICON = 3;
constexpr Word RT_RCDATA = 10;
constexpr Word RT_GROUP_ICON = 14;
constexpr Word RT_VERSION = 16;

// A resource type or name: a number, or a text (upper-case for look-ups, as
// the resource compiler stores names). Characters beyond 7 bits read as '?'.
struct TResId {
  Word Number = 0;
  AnsiString Name;  // empty for a number

  static TResId Of(Word N) { return {N, {}}; }
  static TResId Of(const AnsiString& S) { return {0, S}; }
  bool IsNumber() const { return Name.empty(); }
  friend bool operator==(const TResId&, const TResId&) = default;
};

struct TResource {
  TResId Type;
  TResId Name;
  Word Language = 0;
  Word MemoryFlags = 0;
  Cardinal DataVersion = 0;
  Cardinal Version = 0;
  Cardinal Characteristics = 0;
  std::vector<Byte> Data;
};

// Reads a compiled resource file held in Data[0..Size). Reads nothing outside
// those bytes. On malformed input returns false with a one-line reason in Error.
bool ReadResFile(const Byte* Data, std::size_t Size, std::vector<TResource>& Resources, AnsiString& Error);
// Reads the resources that a module file carries, without loading it.
bool ReadModuleResources(const AnsiString& FileName, std::vector<TResource>& Resources, AnsiString& Error);
// The first resource of that type and name, in any language; nullptr for none.
// Name texts compare without regard to case.
const TResource* FindResource(const std::vector<TResource>& Resources, const TResId& Type, const TResId& Name);
// Copies the bytes of a resource of a loaded module. False when the module or
// the resource is not there.
bool LoadResourceData(HINSTANCE Module, const TResId& Type, const TResId& Name, std::vector<Byte>& Data);

// ---------------------------------------------------------------------------
// The services of a class-library package that a host reaches by name
// (dlsym "ClassLibraryServices") in the very copy that its packages use:
// each class-library package has its own registry, module list and hook.

struct TClassLibraryServices {
  const char* Version;  // "3.0", "4.0", "5.0"; "" for the library linked into a program
  TRegisterComponentsHook (*SetRegisterComponentsHook)(TRegisterComponentsHook Hook);
  TLibModule* (*LibModuleList)();
  std::vector<const TPropInfo*> (*GetPropList)(const TClassInfo* Class);
  HINSTANCE (*FindHInstance)(const void* Address);
  bool (*LoadResourceData)(HINSTANCE Module, const TResId& Type, const TResId& Name, std::vector<Byte>& Data);
};

extern "C" const TClassLibraryServices* ClassLibraryServices();

#include "end_windows_names.h"
