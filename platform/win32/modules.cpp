// Modules are DLLs loaded by the system loader; a module handle is the
// address at which the module is mapped, as everywhere on Windows. A
// module's resources are those linked into its image, read with the
// system's resource calls; a file whose resources are wanted without its
// code is mapped as a data file.
#include <cstdint>
#include <cstring>
#include <string>

#include "peimage.h"
#include "platform/packages.h"
#include "win32.h"

namespace {

win32::TResourceId AsResourceId(const TResId& Id) {
  return Id.IsNumber() ? win32::TResourceId{Id.Number, nullptr} : win32::TResourceId{0, Id.Name.c_str()};
}

TResId FromResourceId(win32::TResourceId Id) {
  return Id.Text != nullptr ? TResId::Of(AnsiString(Id.Text)) : TResId::Of(Id.Number);
}

void Collect(void* Context, win32::TResourceId Type, win32::TResourceId Name, std::uint16_t Language, const void* Data,
             std::size_t Size) {
  TResource res;
  res.Type = FromResourceId(Type);
  res.Name = FromResourceId(Name);
  res.Language = Language;
  const auto* bytes = static_cast<const Byte*>(Data);
  if (bytes != nullptr) res.Data.assign(bytes, bytes + Size);
  static_cast<std::vector<TResource>*>(Context)->push_back(std::move(res));
}

}  // namespace

namespace {
thread_local std::uint32_t LoadErrorCode = 0;
}

HINSTANCE LoadLibrary(const AnsiString& FileName) { return win32::LoadModule(FileName.c_str(), LoadErrorCode); }

AnsiString LastLoadError() {
  char text[512];
  if (win32::ErrorText(LoadErrorCode, text, sizeof text)) return text;
  return "error " + std::to_string(LoadErrorCode);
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
    AnsiString name(size, '\0');
    const std::uint32_t length = win32::ModuleFileName(Module, &name[0], size);
    if (length == 0) return {};
    if (length < size) {
      name.resize(length);
      return name;
    }
  }
  return {};
}

HINSTANCE LoadResourceModule(const char* ModuleName) {
  char language[9], country[9];
  if (ModuleName == nullptr || !win32::UserLanguage(language, country)) return nullptr;
  AnsiString stem = ModuleName;
  const auto slash = stem.find_last_of("\\/");
  const auto dot = stem.rfind('.');
  if (dot != AnsiString::npos && (slash == AnsiString::npos || dot > slash)) stem.resize(dot);
  for (const AnsiString& candidate : {stem + "." + language + "_" + country, stem + "." + language})
    if (win32::FileExists(candidate.c_str()))
      if (HINSTANCE module = win32::LoadModuleAsData(candidate.c_str())) return module;
  return nullptr;
}

bool ReadModuleResources(const AnsiString& FileName, std::vector<TResource>& Resources, AnsiString& Error) {
  Resources.clear();
  if (!CheckModuleFile(FileName, Error)) return false;
  HINSTANCE module = win32::LoadModuleAsData(FileName.c_str());
  if (module == nullptr) {
    Error = "the system cannot map it as a module";
    return false;
  }
  const bool listed = win32::ListResources(module, Collect, &Resources);
  win32::ReleaseModule(module);
  if (!listed) {
    Resources.clear();
    Error = "the system cannot list its resources";
  }
  return listed;
}

bool LoadResourceData(HINSTANCE Module, const TResId& Type, const TResId& Name, std::vector<Byte>& Data) {
  const void* bytes = nullptr;
  std::size_t size = 0;
  if (!win32::ResourceBytes(Module, AsResourceId(Type), AsResourceId(Name), bytes, size)) return false;
  const auto* first = static_cast<const Byte*>(bytes);
  Data.assign(first, first + size);
  return true;
}
