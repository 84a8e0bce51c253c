// The calls of the Windows API that this backend makes, in plain types and in
// a namespace of their own.
//
// Our headers spell the class library's names as Windows spells its own:
// PostMessage, SendMessage, DefWindowProc, LoadLibrary, GetModuleFileName and
// FindResource are macros in windows.h, MAX_PATH, RT_BITMAP, WM_TIMER and
// every Windows Sockets constant are macros. A program may include windows.h
// beside our headers, which set those macros aside while they declare their
// own names (platform/begin_windows_names.h); IsWindow, KillTimer and
// FreeLibrary they take from the system. The backend itself keeps the two
// apart: windows.h (and winsock.h) are included only by user32.cpp,
// kernel32.cpp and wsock32.cpp, which include none of our headers (only,
// through this one, the list of socket calls, which declares nothing) and
// implement this one; the sources that implement our headers (forms.cpp,
// dialogs.cpp, winsock.cpp, modules.cpp, resources.cpp) include this one and
// never windows.h. Nothing here is a name that windows.h defines as a macro.
#pragma once

#include <cstddef>
#include <cstdint>

// As windows.h declares them (STRICT), and as platform/types.h does.
struct HWND__;
typedef HWND__* HWND;
struct HINSTANCE__;
typedef HINSTANCE__* HINSTANCE;

namespace win32 {

// ---------------------------------------------------------------------------
// user32: message-only windows, the thread's message queue, timers, boxes

// Receives every message of a window made by MakeMessageWindow, with the
// target that was given there.
using TWindowHandler = std::int32_t (*)(void* Target, std::uint32_t Msg, std::uint32_t WParam, std::int32_t LParam);

// A message-only window (parent HWND_MESSAGE) of the backend's registered
// class, owned by the calling thread; Target is kept in its user data.
HWND MakeMessageWindow(TWindowHandler Handler, void* Target);
// Destroys the window; from then on nothing reaches its target. Returns the
// target it had, nullptr when Wnd is no window of ours.
void* DestroyMessageWindow(HWND Wnd);
std::int32_t DefaultHandling(HWND Wnd, std::uint32_t Msg, std::uint32_t WParam, std::int32_t LParam);
bool Post(HWND Wnd, std::uint32_t Msg, std::uint32_t WParam, std::int32_t LParam);
std::int32_t Send(HWND Wnd, std::uint32_t Msg, std::uint32_t WParam, std::int32_t LParam);
bool StartTimer(HWND Wnd, std::uint32_t IDEvent, std::uint32_t Elapse);

// Takes the next message off the calling thread's queue (for Wnd and in
// [MsgFirst, MsgLast] only, when Wnd is not nullptr), translates and
// dispatches it. False when there was none; Quit tells whether it was WM_QUIT,
// which is taken off but not dispatched.
bool DispatchNext(HWND Wnd, std::uint32_t MsgFirst, std::uint32_t MsgLast, bool& Quit);
// Whether the calling thread's queue holds a message, without taking it.
bool MessageWaiting();
// Sleeps until a new message arrives in the calling thread's queue.
void WaitForMessage();

// A task-modal box with the text, the program's name as its caption and an
// OK button; returns when it is closed.
void ShowBox(const char* Text);
// The default sound.
void SoundBeep();

// ---------------------------------------------------------------------------
// kernel32: modules and their resources

// Loads the module, with no box of the system's should it fail; on failure
// nullptr and the system's error code in Error.
HINSTANCE LoadModule(const char* FileName, std::uint32_t& Error);
// The system's text for an error code, on one line; false when it has none.
bool ErrorText(std::uint32_t Error, char* Buffer, std::uint32_t Size);
void* ExportedAddress(HINSTANCE Module, const char* Name);
// Maps the file's image for its resources only; none of its code runs.
HINSTANCE LoadModuleAsData(const char* FileName);
bool ReleaseModule(HINSTANCE Module);
HINSTANCE ModuleAt(const void* Address);
// The length of the name copied (at most Size - 1 characters and a zero),
// Size when it was cut, 0 when Module is no loaded module.
std::uint32_t ModuleFileName(HINSTANCE Module, char* Buffer, std::uint32_t Size);
// The language and country of the calling thread's locale (which starts as
// the user's) as "ll" and "CC"; false when unknown.
bool UserLanguage(char (&Language)[9], char (&Country)[9]);
bool FileExists(const char* FileName);
// Whether this process runs under Wine (its ntdll exports wine_get_version),
// for the workarounds of Wine's departures from Windows, which would do harm
// on Windows itself.
bool RunningUnderWine();
// What the name leads to, found by opening it: Missing (with the system's
// error code in Error), a Regular file, a Directory, or an Other (a device, a
// pipe).
enum class TFileKind { Missing, Regular, Directory, Other };
TFileKind FileKind(const char* FileName, std::uint32_t& Error);

// A resource type or name as the resource calls take them: a number, or a
// text when Text is not nullptr.
struct TResourceId {
  std::uint16_t Number;
  const char* Text;
};
// The bytes of a resource of a loaded module, in the first language found.
bool ResourceBytes(HINSTANCE Module, TResourceId Type, TResourceId Name, const void*& Data, std::size_t& Size);

// ---------------------------------------------------------------------------
// wsock32: Windows Sockets 1.1 itself, every call of the list
// (platform/winsock_calls.inc) under its own name, in plain types: sockets are
// 32-bit handles, socket addresses and the startup record are passed as they
// lie in memory. The list's type names mean these here.

using SOCKET = std::uint32_t;
using u_short = std::uint16_t;
using u_int = std::uint32_t;
using u_long = std::uint32_t;
using Word = std::uint16_t;
using HANDLE = void*;
using sockaddr = void;
using WSAData = void;

#define VENNICK_SOCKET_TABLE_CALL(Result, Name, Arguments, ...) Result Name(__VA_ARGS__);
#define VENNICK_SOCKET_DIRECT_CALL(Result, Name, Arguments, ...) Result Name(__VA_ARGS__);
#include "platform/winsock_calls.inc"

// The socket's pending error (getsockopt SO_ERROR); -1 when it cannot be read.
int PendingSocketError(SOCKET Socket);

}  // namespace win32
