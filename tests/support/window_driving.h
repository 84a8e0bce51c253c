// Driving a program's windows from another process under Wine, as a person
// would, with the Windows API: finding its windows, asking them with a limit,
// reading their texts, and photographing one on the display. For the suites
// that run a Windows program on a virtual display (tests/sample/on_display.sh).
#pragma once

#include <windows.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "gtest/gtest.h"

namespace window_driving {

// Generous limits: they catch a window that has stopped answering or a wait
// that never ends; they time nothing.
constexpr UINT AnswerLimitMs = 5000;
constexpr std::chrono::milliseconds WaitLimit{30000};

// The build hands over Unix paths; under Wine the Unix root is drive Z:.
inline std::string WindowsPath(std::string Path) {
  if (!Path.empty() && Path[0] == '/') Path = "Z:" + Path;
  for (char& c : Path)
    if (c == '/') c = '\\';
  return Path;
}

inline bool WaitUntil(const std::function<bool()>& Done, std::chrono::milliseconds Limit = WaitLimit) {
  const auto end = std::chrono::steady_clock::now() + Limit;
  while (!Done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

inline std::string ClassOf(HWND Wnd) {
  char name[64] = "";
  GetClassNameA(Wnd, name, sizeof name);
  return name;
}

// Messages to the other process go with a limit, so that a window that does
// not answer fails the case instead of hanging it.
inline LRESULT Ask(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutA(Wnd, Msg, WParam, LParam, SMTO_ABORTIFHUNG, AnswerLimitMs, &result)) {
    ADD_FAILURE() << "window " << Wnd << " (" << ClassOf(Wnd) << ") did not answer message " << Msg << ": error "
                  << GetLastError();
    return 0;
  }
  return static_cast<LRESULT>(result);
}

inline std::string Text(HWND Wnd) {
  const auto length = static_cast<std::size_t>(Ask(Wnd, WM_GETTEXTLENGTH, 0, 0));
  std::string text(length + 1, '\0');
  text.resize(static_cast<std::size_t>(Ask(Wnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()))));
  return text;
}

struct TFind {
  DWORD Process;
  std::string Class;
  bool VisibleOnly;
  HWND Found = nullptr;
};

inline BOOL CALLBACK MatchTopLevel(HWND Wnd, LPARAM Data) {
  auto* f = reinterpret_cast<TFind*>(Data);
  DWORD pid = 0;
  GetWindowThreadProcessId(Wnd, &pid);
  if (pid != f->Process || (f->VisibleOnly && !IsWindowVisible(Wnd)) || ClassOf(Wnd) != f->Class) return TRUE;
  f->Found = Wnd;
  return FALSE;
}

// The top-level window of the process with the class: a visible one, unless
// told otherwise (a tooltip control shows only while it hints).
inline HWND FindTopLevel(DWORD Process, const std::string& Class, bool VisibleOnly = true) {
  TFind find{Process, Class, VisibleOnly};
  EnumWindows(MatchTopLevel, reinterpret_cast<LPARAM>(&find));
  return find.Found;
}

// Starts the program (a command line) and waits until it shows a top-level
// window of the class: Main is that window, or the case has failed.
inline void StartShowing(std::string Command, const std::string& Class, PROCESS_INFORMATION& Process, HWND& Main) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  ASSERT_TRUE(CreateProcessA(nullptr, Command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &Process))
      << "cannot start " << Command << ": error " << GetLastError();
  WaitForInputIdle(Process.hProcess, AnswerLimitMs);
  ASSERT_TRUE(WaitUntil([&] { return (Main = FindTopLevel(Process.dwProcessId, Class)) != nullptr; }))
      << Command << " shows no window";
}

// Closes the program's window as a person closes it and waits for the
// program to end; one that does not end, or ends with a failure, fails the
// case.
inline void CloseAndWait(PROCESS_INFORMATION& Process, HWND Main) {
  if (Process.hProcess == nullptr) return;
  if (Main != nullptr) PostMessageA(Main, WM_CLOSE, 0, 0);
  if (WaitForSingleObject(Process.hProcess, 20000) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "the program did not close";
    TerminateProcess(Process.hProcess, 1);
  } else {
    DWORD code = 1;
    GetExitCodeProcess(Process.hProcess, &code);
    EXPECT_EQ(code, 0u);
  }
  CloseHandle(Process.hThread);
  CloseHandle(Process.hProcess);
  Process = {};
}

// Photographs the window, whose title is Title, on the display into the PNG
// file Picture (a Unix path), with the sample's screenshot script (a Unix
// program, which Wine starts but cannot wait for: it waits for the script's
// result file), and checks that the picture is one of the whole window and
// not blank.
inline void Photograph(HWND Window, const std::string& Title, const std::string& Script, const std::string& Picture) {
  const std::string result = WindowsPath(Picture + ".txt");
  DeleteFileA(result.c_str());
  std::string command = "\"" + WindowsPath(Script) + "\" \"" + Title + "\" \"" + Picture + "\" \"" + Picture + ".txt\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION shot{};
  ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &shot))
      << "cannot start " << command << ": error " << GetLastError();
  if (shot.hProcess) CloseHandle(shot.hProcess);
  if (shot.hThread) CloseHandle(shot.hThread);
  ASSERT_TRUE(WaitUntil([&] { return GetFileAttributesA(result.c_str()) != INVALID_FILE_ATTRIBUTES; }))
      << "no screenshot";

  std::ifstream in(result);
  std::string line;
  std::getline(in, line);
  std::istringstream fields(line);
  long width = 0, height = 0, colours = 0;
  ASSERT_TRUE(fields >> width >> height >> colours) << line;
  RECT window{};
  GetWindowRect(Window, &window);
  EXPECT_EQ(width, window.right - window.left);
  EXPECT_EQ(height, window.bottom - window.top);
  EXPECT_GE(colours, 16) << "a blank picture";
}

}  // namespace window_driving
