// Connection set-up: addresses and names, ports, and every way of giving up
// with its reports in order.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/forms.h"
#include "support/backend.h"
#include "support/helpers.h"
#include "support/scripted_server.h"
#include "support/transcript.h"
#include "vennick/vennick.h"

using namespace testkit;
using Lines = std::vector<std::string>;

namespace {

class Connect : public ::testing::Test {
 protected:
  void SetUp() override {
    t.Watch(v);
    before = OpenSocketCount();
  }
  // Every socket a query made has been closed again.
  void ExpectNoSocketLeft() { EXPECT_EQ(OpenSocketCount(), before); }

  TScriptedServer server{{step::ExpectLine(), step::Send("ok")}};
  TTranscript t;
  TActionWindow actions;
  TVennick v{nullptr};
  int before = 0;
};

TEST_F(Connect, ANameIsLookedUpAndReachedAtItsFirstAddress) {
  v.SetFingerPort(server.Port());
  EXPECT_EQ(v.DoFinger("localhost", "me"), "ok");
  EXPECT_EQ(server.Received(), "me\r\n");
}

struct TPortCase {
  const char* Name;
  Integer (*Port)(std::uint16_t Listening);
  bool Reached;
};

class Ports : public Connect, public ::testing::WithParamInterface<TPortCase> {};

TEST_P(Ports, OnlyTheLow16BitsOfThePortCount) {
  v.SetFingerPort(GetParam().Port(server.Port()));
  v.DoFinger("127.0.0.1", "x");
  EXPECT_EQ(server.Connections(), GetParam().Reached ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Values, Ports,
    ::testing::Values(TPortCase{"Plain", [](std::uint16_t p) { return Integer{p}; }, true},
                      TPortCase{"Plus65536", [](std::uint16_t p) { return Integer{p} + 65536; }, true},
                      TPortCase{"MinusWraps", [](std::uint16_t p) { return Integer{p} - 65536 * 3; }, true},
                      TPortCase{"Other", [](std::uint16_t p) { return Integer{p} + 1; }, false}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST_F(Connect, ANameThatCannotBeResolvedNeverReachesTheLocalMachine) {
  v.SetFingerPort(server.Port());
  EXPECT_EQ(v.DoFinger("no-such-host.invalid", "x"), "");
  EXPECT_EQ(t.Lines,
            (Lines{"OnFingerCall", "box >ERROR 10049 : socket not connected.", "beep", "OnError", "OnFingered"}));
  EXPECT_EQ(server.Connections(), 0u);
  ExpectNoSocketLeft();
}

TEST_F(Connect, ARefusedConnectionIsReportedByTheNotificationAndStillCountsAsConnected) {
  v.SetFingerPort(UnusedPort());
  EXPECT_TRUE(v.ConnectTo("127.0.0.1"));
  EXPECT_EQ(t.Lines, (Lines{"box ERROR 10061 while connecting [CONNECT]."}));
  EXPECT_TRUE(v.GetAbort());
  EXPECT_FALSE(v.GetWaiting());
  EXPECT_NE(v.GetSocket(), 0u);
  // Handed over: no notification armed, and blocking again.
  winsock::u_long zero = 0;
  EXPECT_EQ(winsock::ioctlsocket(v.GetSocket(), winsock::FIONBIO, &zero), 0);
  winsock::closesocket(v.GetSocket());
  ExpectNoSocketLeft();
}

TEST_F(Connect, ARefusedQueryEndsEmptyWithoutOnError) {
  v.SetFingerPort(UnusedPort());
  EXPECT_EQ(v.DoFinger("127.0.0.1", "x"), "");
  EXPECT_EQ(t.Lines, (Lines{"OnFingerCall", "box ERROR 10061 while connecting [CONNECT].", "OnFingered"}));
  ExpectNoSocketLeft();
}

TEST_F(Connect, AnEmptyHostGivesUpQuietlyAndClosesItsSocket) {
  EXPECT_FALSE(v.ConnectTo(""));
  EXPECT_EQ(t.Lines, (Lines{"beep", "OnError"}));
  EXPECT_EQ(v.GetSocket(), 0u);
  ExpectNoSocketLeft();
}

TEST_F(Connect, ArmingThatFailsReportsAfterTheCloseAndOnError) {
  if (UnderWine())
    GTEST_SKIP() << "Wine arms notifications for a window that is gone, where Windows fails with 10022 "
                    "(WineProbe.ArmingForAWindowThatIsGoneSucceeds)";
  DeallocateHWnd(v.GetWindowHandle());  // nothing can be armed for a window that is gone
  t.InEvent = [&](const std::string&) {
    t.Lines.push_back("socket closed: " + std::to_string(OpenSocketCount() == before));
  };
  EXPECT_FALSE(v.ConnectTo("127.0.0.1"));
  EXPECT_EQ(t.Lines, (Lines{"beep", "OnError", "socket closed: 1", "box >ERROR 10022 : socket not connected."}));
  EXPECT_TRUE(v.GetWaiting());
  ExpectNoSocketLeft();
}

TEST_F(Connect, ALookupThatCannotStartGivesUpAtOnce) {
  if (UnderWine())
    GTEST_SKIP() << "wsock32 starts a lookup for a window that is gone, as its documentation allows "
                    "(WineProbe.ALookupForAWindowThatIsGoneIsStarted), and the wait never ends; "
                    "our POSIX layer refuses it with 10022";
  DeallocateHWnd(v.GetWindowHandle());
  EXPECT_FALSE(v.ConnectTo("localhost"));
  EXPECT_EQ(t.Lines, (Lines{"box >ERROR 10022 : socket not connected.", "beep", "OnError"}));
  ExpectNoSocketLeft();
}

TEST_F(Connect, ACancelMadeBeforeTheAttemptHasNoEffectOnIt) {
  v.SetFingerPort(server.Port());
  t.InEvent = [&](const std::string& e) {
    if (e == "OnFingerCall") v.Cancel();
  };
  EXPECT_EQ(v.DoFinger("127.0.0.1", "x"), "ok");
}

TEST_F(Connect, APortChangedDuringTheLookupDoesNotAffectTheRunningCall) {
  v.SetFingerPort(server.Port());
  t.InEvent = [&](const std::string& e) {
    if (e == "OnFingerCall") actions.Post([&] { v.SetFingerPort(UnusedPort()); });
  };
  EXPECT_EQ(v.DoFinger("localhost", "x"), "ok");
}

TEST_F(Connect, ACancelDuringTheConnectWaitEndsThroughTheAbortExit) {
  THangingListener hanging;
  v.SetFingerPort(hanging.Port);
  actions.After(50, [&] { v.Cancel(); });
  EXPECT_FALSE(v.ConnectTo("127.0.0.1"));
  EXPECT_EQ(t.Lines, (Lines{"beep", "OnError"}));
  EXPECT_TRUE(v.GetAbort());
  EXPECT_TRUE(v.GetWaiting());
  EXPECT_EQ(v.GetSocket(), 0u);
  ExpectNoSocketLeft();
}

// A name server that takes its time, so that the lookup wait is still running.
class SlowLookup : public Connect {
 protected:
  void SetUp() override {
    Connect::SetUp();
    if (!SetLookupDelay(300)) GTEST_SKIP() << "no slow name server can be had on this backend";
  }
  void TearDown() override { SetLookupDelay(0); }
};

TEST_F(SlowLookup, ACancelDuringTheLookupWaitEndsThroughTheAbortExitAndDropsTheLookup) {
  v.SetFingerPort(server.Port());
  actions.After(20, [&] { v.Cancel(); });
  EXPECT_FALSE(v.ConnectTo("localhost"));
  EXPECT_EQ(t.Lines, (Lines{"beep", "OnError"}));
  EXPECT_TRUE(v.GetAbort());
  EXPECT_TRUE(v.GetWaiting());
  EXPECT_EQ(v.GetSocket(), 0u);
  ExpectNoSocketLeft();
  // The lookup was cancelled: its completion never arrives to clear the flag,
  // and it writes into nothing.
  PumpFor(std::chrono::milliseconds(500));
  EXPECT_TRUE(v.GetWaiting());
  EXPECT_EQ(server.Connections(), 0u);
}

TEST_F(SlowLookup, AnotherNotificationEndingTheLookupWaitLeavesNoLookupBehind) {
  // Any notification ends a wait; the lookup it did not wait for is
  // cancelled, and the attempt goes to 0.0.0.0.
  v.SetFingerPort(server.Port());
  actions.After(20, [&] { PostMessage(v.GetWindowHandle(), 1024, 0, 0); });
  EXPECT_FALSE(v.ConnectTo("localhost"));
  EXPECT_EQ(t.Lines, (Lines{"box >ERROR 10049 : socket not connected.", "beep", "OnError"}));
  PumpFor(std::chrono::milliseconds(500));
  EXPECT_TRUE(v.GetWaiting());
  ExpectNoSocketLeft();
}

TEST_F(Connect, CancellingAfterTheLookupFailsShowsTheSelectBox) {
  // Find the socket handle ConnectTo will get, and close it under the
  // running lookup.
  winsock::WSAData data;
  winsock::WSAStartup(0x0101, &data);
  const winsock::SOCKET probe = winsock::socket(winsock::AF_INET, winsock::SOCK_STREAM, winsock::IPPROTO_TCP);
  winsock::closesocket(probe);
  t.InEvent = [&](const std::string& e) {
    if (e == "OnFingerCall") actions.Post([&] { winsock::closesocket(SocketAfter(probe)); });
  };
  v.SetFingerPort(server.Port());
  EXPECT_EQ(v.DoFinger("localhost", "x"), "");
  EXPECT_EQ(t.Lines, (Lines{"OnFingerCall", "box >ERROR 10038 WSAAsyncSelect", "beep", "OnError", "OnFingered"}));
  EXPECT_FALSE(v.GetWaiting());
}

TEST_F(Connect, AnExceptionFromOnErrorLeavesWithTheSocketClosed) {
  THangingListener hanging;
  v.SetFingerPort(hanging.Port);
  t.InEvent = [&](const std::string& e) {
    if (e == "OnError") throw std::runtime_error("handler");
  };
  actions.After(20, [&] { v.Cancel(); });
  EXPECT_THROW(v.DoFinger("127.0.0.1", "x"), std::runtime_error);
  EXPECT_THROW(v.DoFinger("", "x"), std::runtime_error);
  EXPECT_EQ(t.Lines, (Lines{"OnFingerCall", "beep", "OnError", "OnFingerCall", "beep", "OnError"}));
  ExpectNoSocketLeft();
  // The component is usable again afterwards.
  t.InEvent = nullptr;
  v.SetFingerPort(server.Port());
  EXPECT_EQ(v.DoFinger("127.0.0.1", "x"), "ok");
}

TEST_F(Connect, EachCallStartsTheSocketLayerAgain) {
  v.SetFingerPort(server.Port());
  EXPECT_EQ(v.DoFinger("127.0.0.1", "a"), "ok");
  EXPECT_EQ(v.DoFinger("127.0.0.1", "b"), "ok");
  EXPECT_EQ(server.Received(1), "b\r\n");
}

}  // namespace
