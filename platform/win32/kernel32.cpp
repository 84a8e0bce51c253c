// Modules and their resources on kernel32 itself. See win32.h for why
// windows.h stays in here.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "win32.h"

namespace {

LPCSTR AsResourceId(win32::TResourceId Id) { return Id.Text != nullptr ? Id.Text : MAKEINTRESOURCEA(Id.Number); }

win32::TResourceId FromResourceId(LPCSTR Id) {
  if (IS_INTRESOURCE(Id)) return {static_cast<std::uint16_t>(reinterpret_cast<ULONG_PTR>(Id)), nullptr};
  return {0, Id};
}

struct TListing {
  win32::TResourceFound Found;
  void* Context;
  LPCSTR Type;
  LPCSTR Name;
};

BOOL CALLBACK OnLanguage(HMODULE Module, LPCSTR Type, LPCSTR Name, WORD Language, LONG_PTR Param) {
  auto& listing = *reinterpret_cast<TListing*>(Param);
  HRSRC info = FindResourceExA(Module, Type, Name, Language);
  HGLOBAL loaded = info != nullptr ? LoadResource(Module, info) : nullptr;
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  const std::size_t size = data != nullptr ? SizeofResource(Module, info) : 0;
  listing.Found(listing.Context, FromResourceId(Type), FromResourceId(Name), Language, data, size);
  return TRUE;
}

BOOL CALLBACK OnName(HMODULE Module, LPCSTR Type, LPSTR Name, LONG_PTR Param) {
  EnumResourceLanguagesA(Module, Type, Name, OnLanguage, Param);
  return TRUE;
}

BOOL CALLBACK OnType(HMODULE Module, LPSTR Type, LONG_PTR Param) {
  EnumResourceNamesA(Module, Type, OnName, Param);
  return TRUE;
}

}  // namespace

HINSTANCE win32::LoadModule(const char* FileName) { return LoadLibraryA(FileName); }

HINSTANCE win32::LoadModuleAsData(const char* FileName) {
  return LoadLibraryExA(FileName, nullptr, LOAD_LIBRARY_AS_DATAFILE);
}

bool win32::ReleaseModule(HINSTANCE Module) { return ::FreeLibrary(Module) != FALSE; }

HINSTANCE win32::ModuleAt(const void* Address) {
  HMODULE module = nullptr;
  if (Address == nullptr ||
      !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCSTR>(Address), &module))
    return nullptr;
  return module;
}

std::uint32_t win32::ModuleFileName(HINSTANCE Module, char* Buffer, std::uint32_t Size) {
  if (Module == nullptr || Size == 0) return 0;
  const DWORD length = GetModuleFileNameA(Module, Buffer, Size);
  // A name that does not fit is cut and Size returned; older systems leave
  // such a name without its zero.
  if (length >= Size) Buffer[Size - 1] = '\0';
  return length;
}

bool win32::UserLanguage(char (&Language)[9], char (&Country)[9]) {
  return GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SISO639LANGNAME, Language, sizeof Language) != 0 &&
         GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SISO3166CTRYNAME, Country, sizeof Country) != 0;
}

bool win32::FileExists(const char* FileName) {
  const DWORD attributes = GetFileAttributesA(FileName);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool win32::ResourceBytes(HINSTANCE Module, TResourceId Type, TResourceId Name, const void*& Data, std::size_t& Size) {
  if (Module == nullptr) return false;
  HRSRC info = FindResourceA(Module, AsResourceId(Name), AsResourceId(Type));
  if (info == nullptr) return false;
  HGLOBAL loaded = LoadResource(Module, info);
  if (loaded == nullptr) return false;
  Data = LockResource(loaded);
  Size = SizeofResource(Module, info);
  return Data != nullptr || Size == 0;
}

bool win32::ListResources(HINSTANCE Module, TResourceFound Found, void* Context) {
  TListing listing{Found, Context, nullptr, nullptr};
  if (EnumResourceTypesA(Module, OnType, reinterpret_cast<LONG_PTR>(&listing))) return true;
  // A module without any resource is listed as empty, not as a failure.
  return GetLastError() == ERROR_RESOURCE_DATA_NOT_FOUND || GetLastError() == ERROR_RESOURCE_TYPE_NOT_FOUND;
}
