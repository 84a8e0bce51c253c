// Message-only windows, the message queue, timers, the box and the beep, on
// user32 itself. See internal.h for why windows.h stays in here.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstring>

#include "internal.h"

namespace {

constexpr char ClassName[] = "TVennickHiddenWindow";

struct TTargetRecord {
  win32::TWindowHandler Handler;
  void* Target;
};

// The window method is found in the window's user data; until it is set
// (the messages of CreateWindowEx) and after it is taken away (those of
// DestroyWindow), the window system's default handling answers.
LRESULT CALLBACK HiddenWindowProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  auto* record = reinterpret_cast<TTargetRecord*>(GetWindowLongPtrA(Wnd, GWLP_USERDATA));
  if (record == nullptr) return DefWindowProcA(Wnd, Msg, WParam, LParam);
  return record->Handler(record->Target, Msg, static_cast<std::uint32_t>(WParam), static_cast<std::int32_t>(LParam));
}

HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&HiddenWindowProc), &module);
  return module;
}

// Registered once per module that holds this code (a program, or each
// class-library package): a class belongs to the module that registers it.
bool RegisterHiddenClass() {
  static const bool registered = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = HiddenWindowProc;
    wc.hInstance = ThisModule();
    wc.lpszClassName = ClassName;
    return RegisterClassA(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

}  // namespace

HWND win32::MakeMessageWindow(TWindowHandler Handler, void* Target) {
  if (!RegisterHiddenClass()) return nullptr;
  HWND wnd = CreateWindowExA(0, ClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, ThisModule(), nullptr);
  if (wnd == nullptr) return nullptr;
  SetWindowLongPtrA(wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new TTargetRecord{Handler, Target}));
  return wnd;
}

void* win32::DestroyMessageWindow(HWND Wnd) {
  if (!::IsWindow(Wnd)) return nullptr;
  auto* record = reinterpret_cast<TTargetRecord*>(SetWindowLongPtrA(Wnd, GWLP_USERDATA, 0));
  ::DestroyWindow(Wnd);
  if (record == nullptr) return nullptr;
  void* target = record->Target;
  delete record;
  return target;
}

std::int32_t win32::DefaultHandling(HWND Wnd, std::uint32_t Msg, std::uint32_t WParam, std::int32_t LParam) {
  return static_cast<std::int32_t>(DefWindowProcA(Wnd, Msg, WParam, LParam));
}

bool win32::Post(HWND Wnd, std::uint32_t Msg, std::uint32_t WParam, std::int32_t LParam) {
  return PostMessageA(Wnd, Msg, WParam, LParam) != FALSE;
}

std::int32_t win32::Send(HWND Wnd, std::uint32_t Msg, std::uint32_t WParam, std::int32_t LParam) {
  return static_cast<std::int32_t>(SendMessageA(Wnd, Msg, WParam, LParam));
}

bool win32::StartTimer(HWND Wnd, std::uint32_t IDEvent, std::uint32_t Elapse) {
  return ::SetTimer(Wnd, IDEvent, Elapse, nullptr) != 0;
}

bool win32::DispatchNext(HWND Wnd, std::uint32_t MsgFirst, std::uint32_t MsgLast, bool& Quit) {
  MSG msg;
  if (!PeekMessageA(&msg, Wnd, MsgFirst, MsgLast, PM_REMOVE)) return false;
  Quit = msg.message == WM_QUIT;
  if (!Quit) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return true;
}

bool win32::MessageWaiting() {
  MSG msg;
  return PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE) != FALSE;
}

void win32::WaitForMessage() { ::WaitMessage(); }

void win32::ShowBox(const char* Text) {
  // The caption is the program's name, as the class library's application title is.
  char path[MAX_PATH + 1] = "";
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  const char* name = std::strrchr(path, '\\');
  name = name != nullptr ? name + 1 : path;
  char caption[MAX_PATH + 1];
  std::strcpy(caption, name);
  if (char* dot = std::strrchr(caption, '.')) *dot = '\0';
  MessageBoxA(nullptr, Text, caption, MB_OK | MB_TASKMODAL);
}

void win32::SoundBeep() { ::MessageBeep(MB_OK); }
