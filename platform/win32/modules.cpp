// Modules are DLLs loaded by the system loader; a module handle is the
// address at which the module is mapped, as everywhere on Windows.
#include <cstdint>
#include <cstring>
#include <string>

#include "../common/modulenames.h"
#include "internal.h"
#include "platform/packages.h"

namespace {
thread_local std::uint32_t LoadErrorCode = 0;
// The file that the last load was of: some of the system's texts leave a
// place for it ("Bad EXE format for %1."), which the system does not fill.
thread_local std::string LoadErrorFile;
}  // namespace

HINSTANCE LoadLibrary(const AnsiString& FileName) {
  LoadErrorFile = FileName.c_str();
  return win32::LoadModule(FileName.c_str(), LoadErrorCode);
}

AnsiString LastLoadError() {
  char text[512];
  if (!win32::ErrorText(LoadErrorCode, text, sizeof text)) return "error " + std::to_string(LoadErrorCode);
  std::string filled = text;
  for (std::size_t at = filled.find("%1"); at != std::string::npos; at = filled.find("%1", at + LoadErrorFile.size()))
    filled.replace(at, 2, LoadErrorFile);
  return filled;
}

void* GetProcAddress(HINSTANCE Module, const AnsiString& Name) { return win32::ExportedAddress(Module, Name.c_str()); }

HINSTANCE FindHInstance(const void* Address) { return win32::ModuleAt(Address); }

Cardinal GetModuleFileName(HINSTANCE Module, char* Buffer, Cardinal Size) {
  return win32::ModuleFileName(Module, Buffer, Size);
}

// The system cuts a name that does not fit the buffer given; the buffer grows
// until the name fits, up to the longest path Windows has (32767 characters).
AnsiString ModuleFileName(HINSTANCE Module) {
  for (std::uint32_t size = 260; size <= 65536; size *= 2) {
    // Filled in a buffer of its own: a string that handed out a pointer to
    // write through keeps its block to itself, and every copy of the name
    // would copy it.
    std::string name(size, '\0');
    const std::uint32_t length = win32::ModuleFileName(Module, name.data(), size);
    if (length == 0) return {};
    if (length < size) return AnsiString(name.data(), length);
  }
  return {};
}

HINSTANCE LoadResourceModule(const char* ModuleName) {
  char language[9], country[9];
  if (ModuleName == nullptr || !win32::UserLanguage(language, country)) return nullptr;
  const AnsiString locale = AnsiString(language) + "_" + country;
  for (const AnsiString& candidate : modulenames::ResourceModuleCandidates(ModuleName, "\\/", locale))
    if (win32::FileExists(candidate.c_str()))
      if (HINSTANCE module = win32::LoadModuleAsData(candidate.c_str())) return module;
  return nullptr;
}
