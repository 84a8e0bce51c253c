// The component object: start values, properties, ownership, the routing of
// the hidden window, Cancel, and destruction (also in the middle of a query).
#include <gtest/gtest.h>

#include <cstring>

#include "platform/forms.h"
#include "support/backend.h"
#include "support/helpers.h"
#include "support/scripted_server.h"
#include "support/transcript.h"
#include "vennick/vennick.h"

using namespace testkit;
using winsock::FD_READ;

namespace {

TEST(Component, StartsAtRest) {
  TVennick v(nullptr);
  EXPECT_EQ(v.GetFingerPort(), 79);
  EXPECT_EQ(v.GetFingerHost(), "");
  EXPECT_EQ(v.GetFingerUser(), "");
  EXPECT_FALSE(v.GetOnError() || v.GetOnClose() || v.GetOnFingerCall() || v.GetOnFingered());
  EXPECT_FALSE(v.GetWaiting());
  EXPECT_FALSE(v.GetAbort());
  EXPECT_EQ(v.GetSocket(), 0u);
  EXPECT_TRUE(IsWindow(v.GetWindowHandle()));
}

TEST(Component, PropertiesStoreWhateverTheyAreGiven) {
  TVennick v(nullptr);
  for (Integer port : {0, -1, 65536 + 79, 2147483647}) {
    v.SetFingerPort(port);
    EXPECT_EQ(v.GetFingerPort(), port);
  }
  v.SetFingerHost(" not a host ");
  v.SetFingerUser("a\r\nb");
  EXPECT_EQ(v.GetFingerHost(), " not a host ");
  EXPECT_EQ(v.GetFingerUser(), "a\r\nb");
}

TEST(Component, TheOwnerDestroysItAndTheWindowGoesWithIt) {
  auto* owner = new TComponent(nullptr);
  auto* v = new TVennick(owner);
  HWND wnd = v->GetWindowHandle();
  EXPECT_EQ(owner->GetComponentCount(), 1);
  delete owner;
  EXPECT_FALSE(IsWindow(wnd));
}

struct TRoutingCase {
  Cardinal Msg;
  bool Handled;  // by WMUSER or WMUSERHOST, which leave Result alone
};

class Routing : public ::testing::TestWithParam<TRoutingCase> {};

TEST_P(Routing, TheTwoNotificationNumbersReachTheirHandlersAndNothingElseDoes) {
  TVennick v(nullptr);
  TTranscript t;
  TMessage m;
  m.Msg = GetParam().Msg;
  m.LParam = winsock::WSAMAKESELECTREPLY(FD_READ, 0);
  m.Result = 1234;
  // A handler clears the waiting flag; so set it first through a failed wait.
  v.EsperaWSA(-1, 0);
  ASSERT_TRUE(v.GetWaiting());
  v.WndProc(m);
  EXPECT_EQ(m.Result, GetParam().Handled ? 1234 : 0);
  EXPECT_EQ(v.GetWaiting(), !GetParam().Handled);
  EXPECT_TRUE(t.Lines.empty());
}

INSTANTIATE_TEST_SUITE_P(Messages, Routing,
                         ::testing::Values(TRoutingCase{1024, true}, TRoutingCase{1026, true},
                                           TRoutingCase{1025, false}, TRoutingCase{0x10400, false},
                                           TRoutingCase{0x10402, false}, TRoutingCase{WM_TIMER, false}),
                         [](const auto& c) { return "Msg" + std::to_string(c.param.Msg); });

// Destroy runs the base destruction (the owned components go) while the
// hidden window still exists, and releases the window only after it.
TEST(Component, OwnedComponentsGoWhileTheWindowStillExists) {
  struct TWatcher : TComponent {
    TWatcher(TComponent* Owner, bool& Alive) : TComponent(Owner), WindowAlive(Alive) {}
    ~TWatcher() override { WindowAlive = IsWindow(Wnd); }
    HWND Wnd = nullptr;
    bool& WindowAlive;
  };
  bool windowAlive = false;
  auto* v = new TVennick(nullptr);
  auto* watcher = new TWatcher(v, windowAlive);
  watcher->Wnd = v->GetWindowHandle();
  const HWND wnd = v->GetWindowHandle();
  delete v;
  EXPECT_TRUE(windowAlive);
  EXPECT_FALSE(IsWindow(wnd));
}

TEST(Component, CancelOnlyRaisesTheAbortFlagAndTheNextQueryClearsIt) {
  TScriptedServer server({step::ExpectLine(), step::Send("ok\r\n")});
  TVennick v(nullptr);
  v.SetFingerPort(server.Port());
  v.Cancel();
  v.Cancel();
  EXPECT_TRUE(v.GetAbort());
  EXPECT_FALSE(v.GetWaiting());
  EXPECT_EQ(v.DoFinger("127.0.0.1", "x"), "ok\r\n");
}

TEST(Component, ANotificationAfterDestructionReachesNoHandler) {
  TTranscript t;
  auto* v = new TVennick(nullptr);
  HWND wnd = v->GetWindowHandle();
  PostMessage(wnd, 1024, 0, winsock::WSAMAKESELECTREPLY(winsock::FD_CLOSE, 10054));
  alignas(winsock::hostent) static char buffer[1025];
  std::memset(buffer, 0, sizeof buffer);
  // Started here, whatever ran before: alone in its process the lookup would
  // otherwise be refused, and the checks below could not fail.
  winsock::WSAData data;
  winsock::WSAStartup(0x0101, &data);
  ASSERT_NE(winsock::WSAAsyncGetHostByName(wnd, 1026, "localhost", buffer, sizeof buffer), nullptr);
  delete v;
  EXPECT_FALSE(PostMessage(wnd, 1024, 0, 0));
  Application->ProcessMessages();
  // Give the lookup time to finish; its completion is dropped with the window.
  // (Whether the buffer is written all the same is the layer's business:
  // wsock32 writes it, ours does not, see winsock_test.cpp.)
  PumpFor(std::chrono::milliseconds(200));
  EXPECT_TRUE(t.Lines.empty());
}

// The test kit's view of the process, with which the package suites check
// that loading a package leaves nothing behind, sees a socket.
TEST(ProcessView, SeesASocket) {
  winsock::WSAData data;
  winsock::WSAStartup(0x0101, &data);
  const std::string before = ProcessResources();
  const winsock::SOCKET s = winsock::socket(winsock::AF_INET, winsock::SOCK_STREAM, winsock::IPPROTO_TCP);
  EXPECT_NE(ProcessResources(), before);
  winsock::closesocket(s);
  EXPECT_EQ(ProcessResources(), before);
}

// Making a component starts no socket layer: with every start undone, the
// layer still finds itself not started afterwards.
TEST(Component, CreatingOneStartsNoSocketLayer) {
  while (winsock::WSACleanup() == 0) {
  }
  auto* v = new TVennick(nullptr);
  EXPECT_EQ(winsock::WSACleanup(), winsock::SOCKET_ERROR);
  EXPECT_EQ(winsock::WSAGetLastError(), winsock::WSANOTINITIALISED);
  delete v;
}

// The socket that ConnectTo hands over is the caller's: destroying the
// component leaves it open and makes no socket call at all.
TEST(Component, DestroyingOneClosesNoSocket) {
  TScriptedServer server({step::ExpectLine(), step::Send("ok")});
  auto* v = new TVennick(nullptr);
  v->SetFingerPort(server.Port());
  ASSERT_TRUE(v->ConnectTo("127.0.0.1"));
  const winsock::SOCKET s = v->GetSocket();
  TSocketWatch watch;
  delete v;
  EXPECT_EQ(watch.Calls, std::vector<std::string>{});
  EXPECT_EQ(winsock::send(s, "x\r\n", 3, 0), 3);
  EXPECT_EQ(winsock::closesocket(s), 0);
  EXPECT_EQ(server.Received(), "x\r\n");
}

TEST(Component, EachReceiveAsksForAtMost1024Bytes) {
  TScriptedServer server({step::ExpectLine(), step::Send(std::string(3000, 'r')), step::Close()});
  TVennick v(nullptr);
  v.SetFingerPort(server.Port());
  TSocketWatch watch;
  EXPECT_EQ(v.DoFinger("127.0.0.1", "u"), std::string(3000, 'r'));
  using R = TSocketWatch::TReceive;
  ASSERT_GE(watch.Receives.size(), 3u);
  EXPECT_EQ(std::vector<R>(watch.Receives.begin(), watch.Receives.begin() + 3),
            (std::vector<R>{{1024, 1024}, {1024, 1024}, {1024, 952}}));
  for (const R& r : watch.Receives) EXPECT_LE(r.Asked, 1024);
}

// Destroying the component from code that runs inside its own query: the
// query unwinds without touching the object again and puts its socket away.
enum class TKillPoint { InFingerCall, InOnClose, InBox, DuringLookup };

std::string KillPointName(TKillPoint Point) {
  switch (Point) {
    case TKillPoint::InFingerCall:
      return "InFingerCall";
    case TKillPoint::InOnClose:
      return "InOnClose";
    case TKillPoint::InBox:
      return "InBox";
    case TKillPoint::DuringLookup:
      break;
  }
  return "DuringLookup";
}

class DestroyedMidQuery : public ::testing::TestWithParam<TKillPoint> {};

TEST_P(DestroyedMidQuery, TheQueryUnwindsQuietly) {
  // The server closes a while after its answer, so the close falls into a read wait.
  TScriptedServer server({step::ExpectLine(), step::Send("part one "), step::Pause(50), step::Close()});
  TTranscript t;
  TActionWindow actions;
  auto* v = new TVennick(nullptr);
  const int before = OpenSocketCount();
  t.Watch(*v);
  v->SetFingerPort(server.Port());
  AnsiString host = "127.0.0.1";
  switch (GetParam()) {
    case TKillPoint::InFingerCall:
      t.InEvent = [&](const std::string& e) {
        if (e == "OnFingerCall") delete v;
      };
      break;
    case TKillPoint::InOnClose:
      t.InEvent = [&](const std::string& e) {
        if (e == "OnClose") delete v;
      };
      break;
    case TKillPoint::InBox:
      v->SetFingerPort(UnusedPort());  // refused: the notification shows a box
      t.WhileBoxOpen = [&](const std::string&) { delete v; };
      break;
    case TKillPoint::DuringLookup:
      host = "localhost";
      SetLookupDelay(200);
      t.InEvent = [&](const std::string& e) {
        if (e == "OnFingerCall") actions.Post([&] { delete v; });
      };
      break;
  }
  EXPECT_EQ(v->DoFinger(host, "someone"), "");
  SetLookupDelay(0);
  PumpFor(std::chrono::milliseconds(300));
  // Nothing is reported after the component is gone.
  ASSERT_FALSE(t.Lines.empty());
  EXPECT_NE(t.Lines.back(), "OnFingered");
  EXPECT_EQ(OpenSocketCount(), before);
}

INSTANTIATE_TEST_SUITE_P(Points, DestroyedMidQuery,
                         ::testing::Values(TKillPoint::InFingerCall, TKillPoint::InOnClose, TKillPoint::InBox,
                                           TKillPoint::DuringLookup),
                         [](const auto& c) { return KillPointName(c.param); });

}  // namespace
