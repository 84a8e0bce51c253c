// Modules on this platform are shared libraries loaded with dlopen. A module
// handle is the address at which the library is mapped, as on Windows, so
// that any code can find the module that holds an address (dladdr) and the
// same value names a module whoever loaded it.
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "../common/modulenames.h"
#include "platform/packages.h"

namespace {

// The dlopen handles behind the module handles that LoadLibrary gave out,
// one per successful call, so that each FreeLibrary releases one of them.
// Never destroyed: a package's unload hook may reach it after the statics of
// this library have gone, when the process ends with the package loaded.
std::mutex LoadedMutex;
std::map<HINSTANCE, std::vector<void*>>& Loaded() {
  static auto* Map = new std::map<HINSTANCE, std::vector<void*>>;
  return *Map;
}

bool FileExists(const AnsiString& Path) {
  struct stat st {};
  return ::stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The user's language as ll_CC, the way the C library's message catalogues
// choose it; empty for the C locale.
AnsiString UserLocale() {
  for (const char* Var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* V = std::getenv(Var);
    if (V == nullptr || *V == '\0') continue;
    AnsiString L = V;
    L = L.substr(0, L.find_first_of(".@"));
    if (L == "C" || L == "POSIX") return {};
    return L;
  }
  return {};
}

}  // namespace

HINSTANCE LoadLibrary(const AnsiString& FileName) {
  void* Handle = dlopen(FileName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (Handle == nullptr) return nullptr;
  link_map* Map = nullptr;
  HINSTANCE Module = nullptr;
  if (dlinfo(Handle, RTLD_DI_LINKMAP, &Map) == 0 && Map != nullptr)
    Module = FindHInstance(reinterpret_cast<const void*>(Map->l_addr));
  if (Module == nullptr) {
    dlclose(Handle);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(LoadedMutex);
  Loaded()[Module].push_back(Handle);
  return Module;
}

bool FreeLibrary(HINSTANCE Module) {
  void* Handle = nullptr;
  {
    std::lock_guard<std::mutex> lock(LoadedMutex);
    auto it = Loaded().find(Module);
    if (it == Loaded().end()) return false;
    Handle = it->second.back();
    it->second.pop_back();
    if (it->second.empty()) Loaded().erase(it);
  }
  // Outside the lock: unloading runs the library's shut-down code, which may
  // release modules of its own.
  return dlclose(Handle) == 0;
}

HINSTANCE FindHInstance(const void* Address) {
  Dl_info Info{};
  if (Address == nullptr || dladdr(Address, &Info) == 0) return nullptr;
  return static_cast<HINSTANCE>(Info.dli_fbase);
}

Cardinal GetModuleFileName(HINSTANCE Module, char* Buffer, Cardinal Size) {
  Dl_info Info{};
  if (Module == nullptr || Size == 0 || dladdr(Module, &Info) == 0 || Info.dli_fbase != Module ||
      Info.dli_fname == nullptr || *Info.dli_fname == '\0')
    return 0;
  const std::size_t Length = std::strlen(Info.dli_fname);
  // As on Windows: a name that does not fit is cut, and the whole size is
  // returned so that the caller can tell.
  const std::size_t Copied = Length < Size ? Length : Size - 1;
  std::memcpy(Buffer, Info.dli_fname, Copied);
  Buffer[Copied] = '\0';
  return Length < Size ? static_cast<Cardinal>(Length) : Size;
}

AnsiString ModuleFileName(HINSTANCE Module) {
  Dl_info Info{};
  if (Module == nullptr || dladdr(Module, &Info) == 0 || Info.dli_fbase != Module || Info.dli_fname == nullptr)
    return {};
  return Info.dli_fname;
}

HINSTANCE LoadResourceModule(const char* ModuleName) {
  const AnsiString Locale = UserLocale();
  if (Locale.empty() || ModuleName == nullptr) return nullptr;
  for (const AnsiString& Candidate : modulenames::ResourceModuleCandidates(ModuleName, "/", Locale))
    if (FileExists(Candidate))
      if (HINSTANCE Module = LoadLibrary(Candidate)) return Module;
  return nullptr;
}

// Why a module could not be loaded: the loader's last error. LoadLibrary
// fails right after the loader's call that failed, so that call's error is
// still the thread's last one when the caller asks.
AnsiString LastLoadError() {
  const char* Why = dlerror();
  return Why != nullptr ? Why : "the module's mapping cannot be found";
}

// What a loaded module exports, through a handle of this look-up's own for
// the module, found by its file name; the loader's look-up goes on into what
// the module requires, as the loader binds the module's own references.
void* GetProcAddress(HINSTANCE Module, const AnsiString& Name) {
  const AnsiString FileName = ModuleFileName(Module);
  void* Handle = FileName.empty() ? nullptr : dlopen(FileName.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (Handle == nullptr) return nullptr;
  void* Address = dlsym(Handle, Name.c_str());
  dlclose(Handle);
  return Address;
}
