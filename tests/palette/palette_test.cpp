// vennick-host's window mode as a person sees it: the host runs in a process
// of its own with the 5.0 package, and this program finds its window, reads
// its tab, its button and its inspector with the Windows API (the common
// controls' texts through a block of the other process's memory, as they are
// not carried across processes), presses the button, photographs the window
// and closes it. Run on a virtual display by tests/sample/on_display.sh.
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "palette_window.h"
#include "support/window_driving.h"

namespace {

using namespace palette_window;
using namespace window_driving;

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
  virtual std::vector<const char*> Packages() const { return {PACKAGE5_DLL}; }

  void SetUp() override {
    std::string command = "\"" + WindowsPath(HOST_EXE) + "\" palette --window";
    for (const char* package : Packages()) command += " \"" + WindowsPath(package) + "\"";
    StartShowing(command, WindowClass, FProcess, FMain);
    if (HasFatalFailure()) return;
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
    FRemote.reset();
    CloseAndWait(FProcess, FMain);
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
    HWND tips = FindTopLevel(FProcess.dwProcessId, TOOLTIPS_CLASSA, false);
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

// Two packages that fill the same page: one tab, a button for each class in
// the order the packages were loaded, and the inspector on the first.
class PaletteWindowOfTwoPackages : public PaletteWindow {
 protected:
  std::vector<const char*> Packages() const override { return {PACKAGE4_DLL, PACKAGE5_DLL}; }
};

TEST_F(PaletteWindowOfTwoPackages, ShowsOnePageWithAButtonForEach) {
  EXPECT_EQ(Tabs(), std::vector<std::string>{"Tinkerly"});
  HWND second = GetDlgItem(FMain, IdFirstButton + 1);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetDlgItem(FMain, IdFirstButton + 2), nullptr);
  for (HWND button : {FButton, second}) {
    EXPECT_EQ(Text(button), "TVennick");
    EXPECT_EQ(Hint(button), "TVennick");
    EXPECT_TRUE(IsWindowVisible(button));
  }
  RECT first{}, next{};
  GetWindowRect(FButton, &first);
  GetWindowRect(second, &next);
  EXPECT_GE(next.left, first.right) << "the buttons overlap";
  EXPECT_EQ(Rows(), Expected);

  SetWindowTextA(FInspected, "");
  PostMessageA(second, BM_CLICK, 0, 0);
  EXPECT_TRUE(WaitUntil([&] { return Text(FInspected) == " TVennick"; })) << Text(FInspected);
  EXPECT_EQ(Rows(), Expected);
}

// The window photographed on the display, for the README; the picture must be
// one of the whole window, and not blank.
TEST_F(PaletteWindow, IsPhotographed) {
  ASSERT_EQ(Rows(), Expected);
  Photograph(FMain, WindowTitle, SCREENSHOT_SCRIPT, SCREENSHOT_FILE);
}

}  // namespace
