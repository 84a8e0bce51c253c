// Modules are DLLs loaded by the system loader; a module handle is the
// address at which the module is mapped, as everywhere on Windows. A loaded
// module's resources are read with the system's resource calls; a file
// whose resources are wanted without its code is not given to the system at
// all: the PE reader (common/peimage.cpp) reads them from the file, each
// part checked against it.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "../common/modulenames.h"
#include "../common/peimage.h"
#include "internal.h"
#include "platform/packages.h"

namespace {

win32::TResourceId AsResourceId(const TResId& Id) {
  return Id.IsNumber() ? win32::TResourceId{Id.Number, nullptr} : win32::TResourceId{0, Id.Name.c_str()};
}

// As the C library names the commonest reasons, so that the line reads the
// same as on other systems; the system's own text for the others.
AnsiString OpenError(std::uint32_t Code) {
  constexpr std::uint32_t FileNotFound = 2, PathNotFound = 3, AccessDenied = 5;
  if (Code == FileNotFound || Code == PathNotFound) return "No such file or directory";
  if (Code == AccessDenied) return "Permission denied";
  char text[256];
  return win32::ErrorText(Code, text, sizeof text) ? AnsiString(text) : AnsiString("error " + std::to_string(Code));
}

// A module file read by ranges for the PE reader.
class TModuleFile : public peimage::TSource {
 public:
  bool Open(const AnsiString& FileName, AnsiString& Error) {
    std::uint32_t Code = 0;
    switch (win32::FileKind(FileName.c_str(), Code)) {
      case win32::TFileKind::Missing:
        Error = "cannot open: " + OpenError(Code);
        return false;
      case win32::TFileKind::Directory:
        Error = "is a directory";
        return false;
      case win32::TFileKind::Other:
        // A device or a pipe has no size to check anything against, and may
        // never end.
        Error = "not a regular file";
        return false;
      case win32::TFileKind::Regular:
        break;
    }
    FIn.open(FileName, std::ios::binary);
    if (!FIn) {
      Error = "cannot open it for reading";
      return false;
    }
    FIn.seekg(0, std::ios::end);
    FSize = static_cast<std::uint64_t>(FIn.tellg());
    return true;
  }
  std::uint64_t Size() const override { return FSize; }
  bool Read(std::uint64_t Offset, std::size_t Count, Byte* Out) override {
    FIn.clear();
    FIn.seekg(static_cast<std::streamoff>(Offset));
    FIn.read(reinterpret_cast<char*>(Out), static_cast<std::streamsize>(Count));
    return static_cast<std::size_t>(FIn.gcount()) == Count;
  }

 private:
  std::ifstream FIn;
  std::uint64_t FSize = 0;
};

}  // namespace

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
  const AnsiString locale = AnsiString(language) + "_" + country;
  for (const AnsiString& candidate : modulenames::ResourceModuleCandidates(ModuleName, "\\/", locale))
    if (win32::FileExists(candidate.c_str()))
      if (HINSTANCE module = win32::LoadModuleAsData(candidate.c_str())) return module;
  return nullptr;
}

bool ReadModuleResources(const AnsiString& FileName, std::vector<TResource>& Resources, AnsiString& Error) {
  Resources.clear();
  TModuleFile File;
  return File.Open(FileName, Error) && peimage::ReadResources(File, Resources, Error);
}

bool LoadResourceData(HINSTANCE Module, const TResId& Type, const TResId& Name, std::vector<Byte>& Data) {
  const void* bytes = nullptr;
  std::size_t size = 0;
  if (!win32::ResourceBytes(Module, AsResourceId(Type), AsResourceId(Name), bytes, size)) return false;
  const auto* first = static_cast<const Byte*>(bytes);
  Data.assign(first, first + size);
  return true;
}
