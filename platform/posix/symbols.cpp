// What a loaded module exports, and why a module could not be loaded, on this
// platform: the dynamic loader's own look-up and its last error. LoadLibrary
// fails right after the loader's call that failed, so that call's error is
// still the thread's last one when the caller asks.
#include <dlfcn.h>

#include "platform/packages.h"

AnsiString LastLoadError() {
  const char* Why = dlerror();
  return Why != nullptr ? Why : "the module's mapping cannot be found";
}

// A handle of this look-up's own for the module, found by its file name; the
// loader's look-up goes on into what the module requires, as the loader
// binds the module's own references.
void* GetProcAddress(HINSTANCE Module, const AnsiString& Name) {
  const AnsiString FileName = ModuleFileName(Module);
  void* Handle = FileName.empty() ? nullptr : dlopen(FileName.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (Handle == nullptr) return nullptr;
  void* Address = dlsym(Handle, Name.c_str());
  dlclose(Handle);
  return Address;
}
