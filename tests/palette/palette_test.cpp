// vennick-host's window mode as a person sees it: the host runs in a process
// of its own with the 5.0 package, and this program finds its window, reads
// its tab, its button and its inspector with the Windows API (the common
// controls' texts through a block of the other process's memory, as they are
// not carried across processes), presses the button, photographs the window
// and closes it. Run on a virtual display by tests/sample/on_display.sh.
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "palette_window.h"

namespace {

using namespace std::chrono_literals;
using namespace palette_window;

constexpr UINT AnswerLimitMs = 5000;
constexpr auto WaitLimit = 30s;

// The build hands over Unix paths; under Wine the Unix root is drive Z:.
std::string WindowsPath(std::string Path) {
  if (!Path.empty() && Path[0] == '/') Path = "Z:" + Path;
  for (char& c : Path)
    if (c == '/') c = '\\';
  return Path;
}

bool WaitUntil(const std::function<bool()>& Done, std::chrono::milliseconds Limit = WaitLimit) {
  const auto end = std::chrono::steady_clock::now() + Limit;
  while (!Done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string ClassOf(HWND Wnd) {
  char name[64] = "";
  GetClassNameA(Wnd, name, sizeof name);
  return name;
}

// With a limit, so that a window that does not answer fails the case.
LRESULT Ask(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutA(Wnd, Msg, WParam, LParam, SMTO_ABORTIFHUNG, AnswerLimitMs, &result)) {
    ADD_FAILURE() << "window " << Wnd << " (" << ClassOf(Wnd) << ") did not answer message " << Msg;
    return 0;
  }
  return static_cast<LRESULT>(result);
}

std::string Text(HWND Wnd) {
  const auto length = static_cast<std::size_t>(Ask(Wnd, WM_GETTEXTLENGTH, 0, 0));
  std::string text(length + 1, '\0');
  text.resize(static_cast<std::size_t>(Ask(Wnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()))));
  return text;
}

// A block of the other process's memory: a record that a control's message
// fills (at the start) and the text buffer it points to (after it).
class TRemoteBlock {
 public:
  static constexpr std::size_t TextAt = 256, TextSize = 256;
  explicit TRemoteBlock(HANDLE Process) : FProcess(Process) {
    FBase = static_cast<char*>(
        VirtualAllocEx(Process, nullptr, TextAt + TextSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  }
  ~TRemoteBlock() {
    if (FBase != nullptr) VirtualFreeEx(FProcess, FBase, 0, MEM_RELEASE);
  }
  TRemoteBlock(const TRemoteBlock&) = delete;
  TRemoteBlock& operator=(const TRemoteBlock&) = delete;

  bool Valid() const { return FBase != nullptr; }
  LPARAM Record() const { return reinterpret_cast<LPARAM>(FBase); }
  char* Buffer() const { return FBase + TextAt; }

  // Sends the record, with the buffer cleared, and reads back the text.
  template <class T>
  std::string Exchange(HWND Wnd, UINT Msg, WPARAM WParam, const T& Item) {
    static_assert(sizeof(T) <= TextAt);
    const std::string empty(TextSize, '\0');
    WriteProcessMemory(FProcess, FBase, &Item, sizeof Item, nullptr);
    WriteProcessMemory(FProcess, Buffer(), empty.data(), empty.size(), nullptr);
    Ask(Wnd, Msg, WParam, Record());
    std::string text(TextSize, '\0');
    ReadProcessMemory(FProcess, Buffer(), text.data(), text.size(), nullptr);
    text.resize(text.find('\0'));
    return text;
  }

 private:
  HANDLE FProcess;
  char* FBase = nullptr;
};

struct TFind {
  DWORD Process;
  std::string Class;
  HWND Found = nullptr;
};

BOOL CALLBACK MatchTopLevel(HWND Wnd, LPARAM Data) {
  auto* f = reinterpret_cast<TFind*>(Data);
  DWORD pid = 0;
  GetWindowThreadProcessId(Wnd, &pid);
  if (pid != f->Process || ClassOf(Wnd) != f->Class) return TRUE;
  f->Found = Wnd;
  return FALSE;
}

HWND FindTopLevel(DWORD Process, const std::string& Class) {
  TFind find{Process, Class};
  EnumWindows(MatchTopLevel, reinterpret_cast<LPARAM>(&find));
  return find.Found;
}

using TRows = std::vector<std::vector<std::string>>;

// The inspector's rows as the host's text form lists them (inspect), with the
// defaults the properties declare.
const TRows Expected = {
    {"Name", "TComponentName", "''", ""},      {"Tag", "Integer", "0", "0"},
    {"FingerHost", "string", "''", ""},        {"FingerUser", "string", "''", ""},
    {"FingerPort", "Integer", "79", "79"},     {"OnError", "TNotifyEvent", "nil", ""},
    {"OnClose", "TNotifyEvent", "nil", ""},    {"OnFingerCall", "TNotifyEvent", "nil", ""},
    {"OnFingered", "TNotifyEvent", "nil", ""},
};

class PaletteWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string command = "\"" + WindowsPath(HOST_EXE) + "\" palette --window \"" + WindowsPath(PACKAGE_DLL) + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    ASSERT_TRUE(
        CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &FProcess))
        << "cannot start " << command << ": error " << GetLastError();
    WaitForInputIdle(FProcess.hProcess, AnswerLimitMs);
    ASSERT_TRUE(WaitUntil([&] {
      FMain = FindTopLevel(FProcess.dwProcessId, WindowClass);
      return FMain != nullptr && IsWindowVisible(FMain);
    })) << "the host shows no window";
    FPages = GetDlgItem(FMain, IdPages);
    FInspected = GetDlgItem(FMain, IdInspected);
    FInspector = GetDlgItem(FMain, IdInspector);
    FButton = GetDlgItem(FMain, IdFirstButton);
    for (HWND w : {FPages, FInspected, FInspector, FButton}) ASSERT_NE(w, nullptr);
    FRemote = std::make_unique<TRemoteBlock>(FProcess.hProcess);
    ASSERT_TRUE(FRemote->Valid()) << "no memory in the host's process: error " << GetLastError();
  }

  // Closed as a person closes it; the host then unloads the packages and
  // ends with status 0.
  void TearDown() override {
    if (FProcess.hProcess == nullptr) return;
    FRemote.reset();
    if (FMain) PostMessageA(FMain, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(FProcess.hProcess, 20000) != WAIT_OBJECT_0) {
      ADD_FAILURE() << "the host did not close";
      TerminateProcess(FProcess.hProcess, 1);
    } else {
      DWORD code = 1;
      GetExitCodeProcess(FProcess.hProcess, &code);
      EXPECT_EQ(code, 0u);
    }
    CloseHandle(FProcess.hThread);
    CloseHandle(FProcess.hProcess);
  }

  std::vector<std::string> Tabs() {
    std::vector<std::string> tabs;
    const auto count = Ask(FPages, TCM_GETITEMCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
      TCITEMA item{};
      item.mask = TCIF_TEXT;
      item.pszText = FRemote->Buffer();
      item.cchTextMax = static_cast<int>(TRemoteBlock::TextSize);
      tabs.push_back(FRemote->Exchange(FPages, TCM_GETITEMA, static_cast<WPARAM>(i), item));
    }
    return tabs;
  }

  TRows Rows() {
    TRows rows;
    const auto count = Ask(FInspector, LVM_GETITEMCOUNT, 0, 0);
    for (LRESULT r = 0; r < count; ++r) {
      std::vector<std::string> row;
      for (int c = 0; c < static_cast<int>(std::size(Columns)); ++c) {
        LVITEMA item{};
        item.iSubItem = c;
        item.pszText = FRemote->Buffer();
        item.cchTextMax = static_cast<int>(TRemoteBlock::TextSize);
        row.push_back(FRemote->Exchange(FInspector, LVM_GETITEMTEXTA, static_cast<WPARAM>(r), item));
      }
      rows.push_back(row);
    }
    return rows;
  }

  std::string Hint(HWND Button) {
    HWND tips = FindTopLevel(FProcess.dwProcessId, TOOLTIPS_CLASSA);
    if (tips == nullptr) return "(no tooltip control)";
    TTTOOLINFOA tool{};
    tool.cbSize = TTTOOLINFOA_V1_SIZE;
    tool.hwnd = FMain;
    tool.uId = reinterpret_cast<UINT_PTR>(Button);
    tool.lpszText = FRemote->Buffer();
    return FRemote->Exchange(tips, TTM_GETTEXTA, TRemoteBlock::TextSize, tool);
  }

  PROCESS_INFORMATION FProcess{};
  HWND FMain = nullptr, FPages = nullptr, FInspected = nullptr, FInspector = nullptr, FButton = nullptr;
  std::unique_ptr<TRemoteBlock> FRemote;
};

TEST_F(PaletteWindow, ShowsThePageWithTheComponentsButtonAndInspectsANewComponent) {
  EXPECT_EQ(Text(FMain), WindowTitle);
  EXPECT_EQ(Tabs(), std::vector<std::string>{"Tinkerly"});
  EXPECT_EQ(Ask(FPages, TCM_GETCURSEL, 0, 0), 0);

  // One button, with the picture and the class's name as its hint.
  EXPECT_EQ(ClassOf(FButton), "Button");
  EXPECT_EQ(Text(FButton), "TVennick");
  EXPECT_EQ(Hint(FButton), "TVennick");
  EXPECT_NE(Ask(FButton, BM_GETIMAGE, IMAGE_BITMAP, 0), 0) << "the button shows no picture";
  EXPECT_TRUE(IsWindowVisible(FButton));
  EXPECT_EQ(GetDlgItem(FMain, IdFirstButton + 1), nullptr) << "one class on the palette";

  EXPECT_EQ(Text(FInspected), " TVennick");
  EXPECT_EQ(Rows(), Expected);

  // Pressed, it shows a component made anew: the same published state.
  SetWindowTextA(FInspected, "");
  PostMessageA(FButton, BM_CLICK, 0, 0);
  EXPECT_TRUE(WaitUntil([&] { return Text(FInspected) == " TVennick"; })) << Text(FInspected);
  EXPECT_EQ(Rows(), Expected);
}

// The window photographed on the display, for the README; the picture must be
// one of the whole window, and not blank.
TEST_F(PaletteWindow, IsPhotographed) {
  ASSERT_EQ(Rows(), Expected);
  const std::string result = WindowsPath(SCREENSHOT_FILE ".txt");
  DeleteFileA(result.c_str());
  std::string command = "\"" + WindowsPath(SCREENSHOT_SCRIPT) + "\" \"" + WindowTitle +
                        "\" \"" SCREENSHOT_FILE "\" \"" SCREENSHOT_FILE ".txt\"";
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
  GetWindowRect(FMain, &window);
  EXPECT_EQ(width, window.right - window.left);
  EXPECT_EQ(height, window.bottom - window.top);
  EXPECT_GE(colours, 16) << "a blank picture";
}

}  // namespace
