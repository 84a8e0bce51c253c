// The resources of a module. A loaded module's resources are read with the
// system's resource calls; a file whose resources are wanted without its code
// is not given to the system at all: the PE reader (peimage.cpp) reads them
// from the file, each part checked against it.
#include <cstdint>
#include <fstream>
#include <string>

#include "internal.h"
#include "peimage.h"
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
