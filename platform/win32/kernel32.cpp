// Modules and their resources on kernel32 itself. See internal.h for why
// windows.h stays in here.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "internal.h"

namespace {

LPCSTR AsResourceId(win32::TResourceId Id) { return Id.Text != nullptr ? Id.Text : MAKEINTRESOURCEA(Id.Number); }

}  // namespace

HINSTANCE win32::LoadModule(const char* FileName, std::uint32_t& Error) {
  // A file that is no image, or an image that cannot be started, would
  // otherwise stop the program with a box of the system's.
  DWORD previous = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous);
  HMODULE module = LoadLibraryA(FileName);
  Error = module == nullptr ? GetLastError() : 0;
  SetThreadErrorMode(previous, nullptr);
  return module;
}

bool win32::ErrorText(std::uint32_t Error, char* Buffer, std::uint32_t Size) {
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, Error, 0, Buffer,
                                Size, nullptr);
  while (length > 0 && (Buffer[length - 1] == '\r' || Buffer[length - 1] == '\n' || Buffer[length - 1] == ' '))
    Buffer[--length] = '\0';
  for (DWORD i = 0; i < length; ++i)
    if (Buffer[i] == '\r' || Buffer[i] == '\n') Buffer[i] = ' ';
  return length > 0;
}

void* win32::ExportedAddress(HINSTANCE Module, const char* Name) {
  return Module == nullptr ? nullptr : reinterpret_cast<void*>(::GetProcAddress(Module, Name));
}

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

// The calling thread's locale, which starts as the user's: a module is loaded,
// and its language module looked for, on the thread that wants it.
bool win32::UserLanguage(char (&Language)[9], char (&Country)[9]) {
  const LCID locale = GetThreadLocale();
  return GetLocaleInfoA(locale, LOCALE_SISO639LANGNAME, Language, sizeof Language) != 0 &&
         GetLocaleInfoA(locale, LOCALE_SISO3166CTRYNAME, Country, sizeof Country) != 0;
}

bool win32::FileExists(const char* FileName) {
  const DWORD attributes = GetFileAttributesA(FileName);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

win32::TFileKind win32::FileKind(const char* FileName, std::uint32_t& Error) {
  // Backup semantics: a directory can be opened too.
  const HANDLE h = CreateFileA(FileName, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    Error = GetLastError();
    return TFileKind::Missing;
  }
  TFileKind kind = TFileKind::Other;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info))
    kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? TFileKind::Directory : TFileKind::Regular;
  CloseHandle(h);
  Error = 0;
  return kind;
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

bool win32::RunningUnderWine() {
  static const bool wine = [] {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}
