// Where Wine departs from the Windows documentation of Windows Sockets 1.1,
// shown on wsock32 itself, without our layer. Each probe asserts what Wine
// does; the cases of the behaviour suites that cannot pass because of it are
// skipped under Wine and name the probe. A probe that starts to fail means
// that Wine now follows the documentation there, and the skip can go.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <gtest/gtest.h>
#include <winsock.h>

#include <cstring>
#include <vector>

#include "support/backend.h"
#include "support/scripted_server.h"

using namespace testkit;

namespace {

constexpr UINT WM_PROBE = WM_USER;

struct TNote {
  UINT Msg;
  WPARAM WParam;
  LPARAM LParam;
};
std::vector<TNote> Notes;

LRESULT CALLBACK ProbeProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  if (Msg >= WM_USER) {
    Notes.push_back({Msg, WParam, LParam});
    return 0;
  }
  return DefWindowProcA(Wnd, Msg, WParam, LParam);
}

class WineProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!UnderWine()) GTEST_SKIP() << "these probes show what Wine does";
    WNDCLASSA wc{};
    wc.lpfnWndProc = ProbeProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "WineProbe";
    RegisterClassA(&wc);
    Wnd = CreateWindowExA(0, "WineProbe", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(Wnd, nullptr);
    WSADATA data;
    WSAStartup(0x0101, &data);
    Notes.clear();
  }
  void TearDown() override {
    if (S != INVALID_SOCKET) closesocket(S);
    if (Wnd != nullptr) DestroyWindow(Wnd);
  }
  void Pump(DWORD Milliseconds) {
    const DWORD end = GetTickCount() + Milliseconds;
    MSG msg;
    while (GetTickCount() < end) {
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
      Sleep(5);
    }
  }
  // A socket in notification mode, connected to 127.0.0.1:Port.
  void Connect(u_short Port, long Events) {
    S = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(WSAAsyncSelect(S, Wnd, WM_PROBE, FD_CONNECT | Events), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(Port);
    a.sin_addr.s_addr = inet_addr("127.0.0.1");
    connect(S, reinterpret_cast<sockaddr*>(&a), sizeof a);
    Pump(200);
  }
  std::vector<WORD> Events(WORD Only) {
    std::vector<WORD> events;
    for (const TNote& n : Notes)
      if (WSAGETSELECTEVENT(n.LParam) & Only) events.push_back(WSAGETSELECTERROR(n.LParam));
    return events;
  }

  HWND Wnd = nullptr;
  SOCKET S = INVALID_SOCKET;
};

// Windows: FD_CLOSE with WSAECONNRESET (10054), and recv fails with it.
TEST_F(WineProbe, AResetIsReportedAsAGracefulClose) {
  TScriptedServer server({step::Send("seven b"), step::Pause(100), step::Reset()});
  Connect(server.Port(), FD_READ | FD_CLOSE);
  Pump(300);
  char buffer[64];
  EXPECT_EQ(recv(S, buffer, sizeof buffer, 0), 7);
  Pump(100);
  EXPECT_EQ(Events(FD_CLOSE), std::vector<WORD>{0});
  EXPECT_EQ(recv(S, buffer, sizeof buffer, 0), 0);
}

// Windows: WSAEINVAL (10022), "the window handle not referring to an existing window".
TEST_F(WineProbe, ArmingForAWindowThatIsGoneSucceeds) {
  S = socket(AF_INET, SOCK_STREAM, 0);
  DestroyWindow(Wnd);
  Wnd = nullptr;
  HWND gone = CreateWindowExA(0, "WineProbe", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  DestroyWindow(gone);
  EXPECT_EQ(WSAAsyncSelect(S, gone, WM_PROBE, FD_CONNECT | FD_CLOSE), 0);
}

// Windows documents no failure for a window that is gone, and Wine starts
// the lookup: its end is posted to nobody.
TEST_F(WineProbe, ALookupForAWindowThatIsGoneIsStarted) {
  HWND gone = CreateWindowExA(0, "WineProbe", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  DestroyWindow(gone);
  static char buffer[MAXGETHOSTSTRUCT];
  EXPECT_NE(WSAAsyncGetHostByName(gone, WM_PROBE + 2, "localhost", buffer, sizeof buffer), nullptr);
  Pump(200);
}

// Windows: a cancelled lookup posts nothing and leaves the buffer alone.
TEST_F(WineProbe, ACancelledLookupStillWritesItsBufferAndPosts) {
  static char buffer[MAXGETHOSTSTRUCT];
  std::memset(buffer, 0, sizeof buffer);
  HANDLE request = WSAAsyncGetHostByName(Wnd, WM_PROBE + 2, "localhost", buffer, sizeof buffer);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(WSACancelAsyncRequest(request), 0);
  Pump(300);
  EXPECT_EQ(Notes.size(), 1u);
  EXPECT_NE(reinterpret_cast<hostent*>(buffer)->h_name, nullptr);
}

// Windows: connect fails with WSAEADDRNOTAVAIL (10049). Our layer refuses
// the address itself (RefusedAddress in platform/win32/winsock.cpp).
TEST_F(WineProbe, AConnectionToTheWildcardAddressReachesTheLocalMachine) {
  TScriptedServer server({step::Close()});
  S = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(WSAAsyncSelect(S, Wnd, WM_PROBE, FD_CONNECT), 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(server.Port());
  a.sin_addr.s_addr = INADDR_ANY;
  EXPECT_EQ(connect(S, reinterpret_cast<sockaddr*>(&a), sizeof a), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  Pump(300);
  EXPECT_EQ(Events(FD_CONNECT), std::vector<WORD>{0});
  EXPECT_EQ(server.Connections(), 1u);
}

// Windows: recv and send on a socket whose attempt was refused, or that never
// connected, fail with WSAENOTCONN (10057).
TEST_F(WineProbe, AfterARefusedConnectionRecvGivesZeroAndSendGives10054) {
  Connect(UnusedPort(), FD_CLOSE);
  ASSERT_EQ(Events(FD_CONNECT), std::vector<WORD>{WSAECONNREFUSED});
  char buffer[16];
  EXPECT_EQ(recv(S, buffer, sizeof buffer, 0), 0);
  EXPECT_EQ(send(S, "x", 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
  const SOCKET fresh = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(send(fresh, "x", 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
  closesocket(fresh);
}

// Windows: arming FD_CLOSE on a connection that has been closed posts it
// again, whatever closed it. Our layer makes up for it (ReportClosedOnArming
// in platform/win32/winsock.cpp).
TEST_F(WineProbe, ReArmingAfterAResetPostsNothing) {
  TScriptedServer server({step::Reset()});
  Connect(server.Port(), FD_READ | FD_CLOSE);
  Pump(300);
  ASSERT_EQ(Events(FD_CLOSE).size(), 1u);
  char buffer[16];
  EXPECT_EQ(recv(S, buffer, sizeof buffer, 0), 0);
  Notes.clear();
  ASSERT_EQ(WSAAsyncSelect(S, Wnd, WM_PROBE, FD_READ | FD_CLOSE), 0);
  Pump(300);
  EXPECT_TRUE(Notes.empty());
}

// Windows: FD_CLOSE with WSAECONNRESET, and no FD_WRITE: there is no room to
// come, the connection is gone.
TEST_F(WineProbe, AResetDuringABlockedSendPostsFdWriteThenFdClose) {
  TScriptedServer server({step::Await(), step::Reset()}, 4096);
  Connect(server.Port(), FD_WRITE | FD_CLOSE);
  static char chunk[65536];
  while (send(S, chunk, sizeof chunk, 0) > 0) {
  }
  ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  Pump(100);
  Notes.clear();
  server.Release();
  Pump(500);
  std::vector<WORD> events;
  for (const TNote& n : Notes) events.push_back(WSAGETSELECTEVENT(n.LParam) | WSAGETSELECTERROR(n.LParam) << 8);
  EXPECT_EQ(events, (std::vector<WORD>{FD_WRITE, FD_CLOSE}));
}

// Windows: one FD_CLOSE per arming.
TEST_F(WineProbe, APeerThatClosedThenResetsGivesASecondFdClose) {
  std::uint16_t port = 0;
  const raw::TSocket listen = raw::ListenOnLoopback(port, 1);
  Connect(port, FD_READ | FD_CLOSE);
  const raw::TSocket peer = raw::Accept(listen);
  raw::Close(listen);
  Pump(100);
  raw::Close(peer);  // the whole socket: what comes after the close is answered with a reset
  Pump(300);
  ASSERT_EQ(Events(FD_CLOSE), std::vector<WORD>{0});
  EXPECT_EQ(send(S, "late", 4, 0), 4);
  Pump(300);
  EXPECT_EQ(Events(FD_CLOSE), (std::vector<WORD>{0, 0}));
}

// Windows: fails at once with WSANOTINITIALISED (10093).
TEST_F(WineProbe, ALookupBeforeWSAStartupReturnsAHandleAndPosts10093) {
  int given = 0;
  while (WSACleanup() == 0) ++given;
  static char buffer[MAXGETHOSTSTRUCT];
  const HANDLE request = WSAAsyncGetHostByName(Wnd, WM_PROBE + 2, "localhost", buffer, sizeof buffer);
  Pump(300);
  WSADATA data;
  for (int i = 0; i < given; ++i) WSAStartup(0x0101, &data);
  EXPECT_NE(request, nullptr);
  ASSERT_EQ(Notes.size(), 1u);
  EXPECT_EQ(WSAGETASYNCERROR(Notes[0].LParam), WSANOTINITIALISED);
}

// Windows: SOCKET_ERROR with WSAEALREADY (10037) once the lookup has ended.
TEST_F(WineProbe, ACancelOfAnEndedLookupSucceeds) {
  static char buffer[MAXGETHOSTSTRUCT];
  const HANDLE request = WSAAsyncGetHostByName(Wnd, WM_PROBE + 2, "localhost", buffer, sizeof buffer);
  ASSERT_NE(request, nullptr);
  MSG msg;
  const DWORD end = GetTickCount() + 5000;
  while (!PeekMessageA(&msg, Wnd, WM_PROBE + 2, WM_PROBE + 2, PM_NOREMOVE) && GetTickCount() < end) Sleep(1);
  EXPECT_EQ(WSACancelAsyncRequest(request), 0);
  Pump(100);
  EXPECT_EQ(Notes.size(), 1u);
}

}  // namespace
