// The sample as a person uses it: vennick-sample.exe runs in a process of its
// own and this program drives its real window with the Windows API (finds it,
// sets its fields, clicks its buttons, reads its response and status line,
// finds, reads and closes the component's message box) against scripted finger
// servers on loopback. Run on a virtual display by on_display.sh.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "controls.h"
#include "gtest/gtest.h"
#include "support/scripted_server.h"
#include "support/window_driving.h"

namespace {

using namespace std::chrono_literals;
using namespace sample;
using namespace window_driving;
using testkit::TScriptedServer;
namespace step = testkit::step;

void SetText(HWND Wnd, const std::string& Text) { Ask(Wnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Text.c_str())); }

// Posted: a click runs the query inside the window's handler, which returns
// only when the query is over.
void Click(HWND Button) { PostMessageA(Button, BM_CLICK, 0, 0); }

// A message box holds its text in a static control (the other static holds
// its icon).
std::string BoxText(HWND Box) {
  std::string text;
  for (HWND child = GetWindow(Box, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    if (ClassOf(child) != "Static") continue;
    std::string t = Text(child);
    if (!t.empty()) text = t;
  }
  return text;
}

std::vector<std::string> Split(const std::string& Text, const std::string& Separator) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = Text.find(Separator, from);
    parts.push_back(Text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return parts;
    from = at + Separator.size();
  }
}

// A finger response as servers send it, and as finger(1) shows it in a
// single-byte locale (the window's ANSI controls show single bytes): CR LF and
// a bare LF alike end a line, control bytes show in caret notation, a high
// byte whose low seven bits are a control byte as M- and its caret form, and
// other high bytes as they are.
const std::string Sent =
    "Login: ada\t\t\tName: Ada Quillfeather\r\n"
    "Office: Lantern Room, 4th floor\r\n"
    "Plan:\n"
    "\x1b[1mTea at four.\x1b[0m Bell: \a\r\n"
    "Caf\xe9 cr\xe8me \x9b"
    "2J\r\n";
const std::string Shown =
    "Login: ada\t\t\tName: Ada Quillfeather\r\n"
    "Office: Lantern Room, 4th floor\r\n"
    "Plan:\r\n"
    "^[[1mTea at four.^[[0m Bell: ^G\r\n"
    "Caf\xe9 cr\xe8me M-^[2J\r\n";

class SampleWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    StartShowing("\"" + WindowsPath(SAMPLE_EXE) + "\"", WindowClass, FProcess, FMain);
    if (HasFatalFailure()) return;
    EXPECT_EQ(Text(FMain), WindowTitle);
    FHost = GetDlgItem(FMain, IdHost);
    FUser = GetDlgItem(FMain, IdUser);
    FPort = GetDlgItem(FMain, IdPort);
    FFinger = GetDlgItem(FMain, IdFinger);
    FCancel = GetDlgItem(FMain, IdCancel);
    FResponse = GetDlgItem(FMain, IdResponse);
    FStatus = GetDlgItem(FMain, IdStatus);
    for (HWND w : {FHost, FUser, FPort, FFinger, FCancel, FResponse, FStatus}) ASSERT_NE(w, nullptr);
  }

  // Closed as a person closes it, after any box still open; a sample that
  // does not end, or ends with a failure, fails the case.
  void TearDown() override {
    if (FProcess.hProcess == nullptr) return;
    if (HWND box = FindBox()) PostMessageA(box, WM_COMMAND, IDOK, 0);
    CloseAndWait(FProcess, FMain);
  }

  HWND FindBox() const { return FindTopLevel(FProcess.dwProcessId, "#32770"); }

  void Fill(const std::string& Host, const std::string& User, int Port) {
    SetText(FHost, Host);
    SetText(FUser, User);
    SetText(FPort, std::to_string(Port));
  }

  // The status line's text stands off its edge by a blank.
  std::string Status() {
    std::string status = Text(FStatus);
    status.erase(0, status.find_first_not_of(' '));
    return status;
  }

  // The status line's events, the closes left out (a peer's close is
  // reported whenever its notification is dispatched, before or after the
  // end of the query) and so is the count of bytes received while it runs.
  std::vector<std::string> Events() {
    std::vector<std::string> events;
    for (auto& e : Split(Status(), StatusSeparator))
      if (e != EventClosed && !e.ends_with(StatusReceived)) events.push_back(e);
    return events;
  }

  // Over when the status line says so and the window has shown the response
  // (it enables Finger again after that).
  bool QueryEnded() {
    return WaitUntil([&] {
      const auto events = Events();
      return !events.empty() && events.back() == EventDone && IsWindowEnabled(FFinger);
    });
  }

  bool QueryRunning() { return !IsWindowEnabled(FFinger) && IsWindowEnabled(FCancel); }

  PROCESS_INFORMATION FProcess{};
  HWND FMain = nullptr, FHost = nullptr, FUser = nullptr, FPort = nullptr;
  HWND FFinger = nullptr, FCancel = nullptr, FResponse = nullptr, FStatus = nullptr;
};

TEST_F(SampleWindow, AnswersAQueryAsFingerShowsIt) {
  TScriptedServer server({step::ExpectLine(), step::Send(Sent), step::Close()});
  EXPECT_EQ(Text(FPort), "79");
  Fill("127.0.0.1", "ada", server.Port());
  Click(FFinger);
  ASSERT_TRUE(QueryEnded()) << "status: " << Status();
  EXPECT_EQ(server.Received(), "ada\r\n");
  EXPECT_EQ(Text(FResponse), Shown);
  EXPECT_EQ(Events(), (std::vector<std::string>{EventStarted, EventDone}));
  EXPECT_FALSE(IsWindowEnabled(FCancel));
}

TEST_F(SampleWindow, StaysAliveWhileTheAnswerIsLateAndCancelEndsTheQuery) {
  TScriptedServer server({step::ExpectLine(), step::Send("Login: ada\r\n"), step::Hang()});
  Fill("127.0.0.1", "ada", server.Port());
  Click(FFinger);
  ASSERT_TRUE(WaitUntil([&] { return QueryRunning() && server.Connections() == 1; }));

  // While the query waits, the window answers every message and takes what
  // is typed into it.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(Text(FHost), "127.0.0.1");
    std::this_thread::sleep_for(20ms);
  }
  Ask(FUser, EM_SETSEL, 0, -1);
  for (char c : std::string("bob")) PostMessageA(FUser, WM_CHAR, static_cast<WPARAM>(c), 1);
  EXPECT_TRUE(WaitUntil([&] { return Text(FUser) == "bob"; })) << Text(FUser);
  EXPECT_TRUE(QueryRunning());
  EXPECT_EQ(Events(), std::vector<std::string>{EventStarted});
  // The status line counts what has arrived so far.
  const std::string progress = std::string(EventStarted) + StatusSeparator + "12" + StatusReceived;
  EXPECT_TRUE(WaitUntil([&] { return Status() == progress; })) << "status: " << Status();

  Click(FCancel);
  ASSERT_TRUE(QueryEnded()) << "status: " << Status();
  EXPECT_EQ(Text(FResponse), "Login: ada\r\n");
  EXPECT_EQ(Events(), (std::vector<std::string>{EventStarted, EventDone}));
  EXPECT_EQ(Status().find(StatusReceived), std::string::npos) << "status: " << Status();
  EXPECT_EQ(server.Received(), "ada\r\n");
}

// The field takes digits only as they are typed; a text set into it, or too
// many digits, is refused in the status line, and no query starts. The
// largest port is taken.
TEST_F(SampleWindow, TakesOnlyAPortFrom0To65535) {
  TScriptedServer server({step::ExpectLine(), step::Send(Sent), step::Close()});
  Fill("127.0.0.1", "ada", server.Port());
  for (const char* bad : {"65536", "99999999999", "", "-1", "79x", " 79"}) {
    SCOPED_TRACE(std::string("port \"") + bad + '"');
    SetText(FStatus, "");
    SetText(FPort, bad);
    Click(FFinger);
    EXPECT_TRUE(WaitUntil([&] { return Status() == StatusBadPort; })) << "status: " << Status();
    EXPECT_TRUE(IsWindowEnabled(FFinger));
  }
  EXPECT_EQ(server.Connections(), 0u);

  SetText(FPort, "65535");
  Click(FFinger);
  ASSERT_TRUE(WaitUntil([&] { return Status() != StatusBadPort && !Events().empty(); })) << "status: " << Status();
  EXPECT_EQ(Events().front(), EventStarted);
  // Nothing listens there as a rule: the refusal's box may come at any time
  // from now, and a window closed under it would wait for it. The query is
  // seen to its end first, the box closed as a person closes it.
  HWND box = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (box = FindBox()) != nullptr || Events().back() == EventDone; }))
      << "status: " << Status();
  if (box != nullptr) PostMessageA(box, WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(WaitUntil([&] { return Events().back() == EventDone; })) << "status: " << Status();
}

TEST_F(SampleWindow, ShowsARefusedConnectionInTheComponentsBox) {
  Fill("127.0.0.1", "ada", testkit::UnusedPort());
  Click(FFinger);
  HWND box = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (box = FindBox()) != nullptr; })) << "status: " << Status();
  EXPECT_EQ(BoxText(box), "ERROR 10061 while connecting [CONNECT].");
  // The box's own loop keeps the window answering; the query is not over.
  EXPECT_EQ(Text(FHost), "127.0.0.1");
  EXPECT_EQ(Events(), std::vector<std::string>{EventStarted});

  PostMessageA(box, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(WaitUntil([&] { return !IsWindow(box); })) << "the box did not close";
  ASSERT_TRUE(QueryEnded()) << "status: " << Status();
  EXPECT_EQ(Events(), (std::vector<std::string>{EventStarted, EventError, EventDone}));
  EXPECT_EQ(Text(FResponse), "");
}

// The window with a response in it, photographed on the display, for the
// README; the picture must be one of the whole window, and not blank.
TEST_F(SampleWindow, IsPhotographedWithAResponse) {
  // The package's icon and palette picture were read (the status line would
  // say otherwise) and the picture stands beside the title at its own size.
  // (Under Wine, neither WM_GETICON nor the class's icon can be read from
  // another process; the picture shows the icon.)
  EXPECT_EQ(Status(), StatusReady);
  RECT picture{};
  GetClientRect(GetDlgItem(FMain, IdPicture), &picture);
  EXPECT_EQ(picture.right, 24);
  EXPECT_EQ(picture.bottom, 24);

  TScriptedServer server({step::ExpectLine(), step::Send(Sent), step::Close()});
  Fill("127.0.0.1", "ada", server.Port());
  Click(FFinger);
  ASSERT_TRUE(QueryEnded()) << "status: " << Status();
  ASSERT_EQ(Text(FResponse), Shown);

  Photograph(FMain, WindowTitle, SCREENSHOT_SCRIPT, SCREENSHOT_FILE);
}

// The number of colours in each region of a picture of the window on the
// display (the screenshot script's, which Wine starts but cannot wait for).
// A region is a rectangle of the screen.
std::vector<long> ColoursIn(const std::string& Picture, const std::vector<RECT>& Regions) {
  const std::string result = WindowsPath(Picture + ".txt");
  DeleteFileA(result.c_str());
  std::string command =
      "\"" + WindowsPath(SCREENSHOT_SCRIPT) + "\" \"" + WindowTitle + "\" \"" + Picture + "\" \"" + Picture + ".txt\"";
  // The picture is of what the window shows on the screen, which starts at
  // the screen's corner when the window's frame lies beyond it.
  for (const RECT& r : Regions)
    command += " " + std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top) + "+" +
               std::to_string(r.left) + "+" + std::to_string(r.top);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION shot{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &shot)) {
    ADD_FAILURE() << "cannot start " << command << ": error " << GetLastError();
    return {};
  }
  CloseHandle(shot.hProcess);
  CloseHandle(shot.hThread);
  if (!WaitUntil([&] { return GetFileAttributesA(result.c_str()) != INVALID_FILE_ATTRIBUTES; })) {
    ADD_FAILURE() << "no screenshot";
    return {};
  }
  std::ifstream in(result);
  std::string line;
  std::getline(in, line);
  std::vector<long> colours;
  for (long n = 0; in >> n;) colours.push_back(n);
  EXPECT_EQ(colours.size(), Regions.size()) << line;
  return colours;
}

// Maximised, the window moves the User and Port fields to the right, over
// where the Host field has just grown: each label lands clean, with nothing
// above it or on its blank top rows but the window's colour.
TEST_F(SampleWindow, RepaintsWhatItMovedWhenMaximised) {
  RECT was{};
  GetWindowRect(FPort, &was);
  ShowWindow(FMain, SW_MAXIMIZE);
  ASSERT_TRUE(WaitUntil([&] {
    RECT now{};
    GetWindowRect(FPort, &now);
    return IsZoomed(FMain) && now.left != was.left;
  }));
  std::vector<RECT> regions;
  for (const char* label : {"&User:", "&Port:"}) {
    HWND found = nullptr;
    for (HWND c = GetWindow(FMain, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT))
      if (ClassOf(c) == "Static" && Text(c) == label) found = c;
    ASSERT_NE(found, nullptr) << label;
    RECT r{};
    GetWindowRect(found, &r);
    regions.push_back({std::max(0L, r.left - 6), std::max(0L, r.top - 6), r.right, r.top + 4});
  }
  const std::vector<long> colours = ColoursIn(std::string(SCREENSHOT_FILE) + ".maximised.png", regions);
  for (std::size_t i = 0; i < colours.size(); ++i) EXPECT_EQ(colours[i], 1) << "above label " << i;
}

}  // namespace
