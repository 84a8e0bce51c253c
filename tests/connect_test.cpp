// Connection set-up: addresses and names, ports, and every way of giving up
// with its reports in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "platform/forms.h"
#include "support/backend.h"
#include "support/helpers.h"
#include "support/scripted_server.h"
#include "support/transcript.h"
#include "vennick/vennick.h"

using namespace testkit;
using Lines = std::vector<std::string>;

namespace {

using testkit::PrintTo;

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

// A name with two addresses is reached at the first of them only: the server
// listens on 127.0.0.1 alone, and 127.0.0.2 refuses.
struct TAddressesCase {
  const char* Name;
  std::vector<std::array<unsigned char, 4>> Addresses;
  const char* Answer;
  std::size_t Connections;
};

class SeveralAddresses : public Connect, public ::testing::WithParamInterface<TAddressesCase> {
 protected:
  void TearDown() override { SetLookupAnswer({}); }
};

TEST_P(SeveralAddresses, OnlyTheFirstIsTried) {
  SetLookupAnswer(GetParam().Addresses);
  v.SetFingerPort(server.Port());
  EXPECT_EQ(v.DoFinger("twice.example", "me"), GetParam().Answer);
  EXPECT_EQ(server.Connections(), GetParam().Connections);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, SeveralAddresses,
    ::testing::Values(TAddressesCase{"ListeningFirst", {{{127, 0, 0, 1}}, {{127, 0, 0, 2}}}, "ok", 1},
                      TAddressesCase{"RefusingFirst", {{{127, 0, 0, 2}}, {{127, 0, 0, 1}}}, "", 0}),
    [](const auto& p) { return std::string(p.param.Name); });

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

// A name that does not exist, answered by the test kit as the layer answers
// it (WSAHOST_NOT_FOUND, the buffer untouched), so that no name server is asked.
class UnknownName : public Connect {
 protected:
  void SetUp() override {
    Connect::SetUp();
    SetLookupFailure(winsock::WSAHOST_NOT_FOUND);
  }
  void TearDown() override { SetLookupFailure(0); }
};

TEST_F(UnknownName, NeverReachesTheLocalMachine) {
  v.SetFingerPort(server.Port());
  EXPECT_EQ(v.DoFinger("no-such-host.invalid", "x"), "");
  EXPECT_EQ(t.Lines,
            (Lines{"OnFingerCall", "box >ERROR 10049 : socket not connected.", "beep", "OnError", "OnFingered"}));
  EXPECT_EQ(server.Connections(), 0u);
  ExpectNoSocketLeft();
}

// How the connect wait ends decides whether ConnectTo gives up: an attempt that
// the layer reports as failed does, after the notification's own box; a close
// does not, so that what the peer sent before it is still read.
struct TConnectEndCase {
  const char* Name;
  // 0: a real refusal; otherwise the notification posted into the wait of an
  // attempt that never completes.
  Integer Posted;
  bool Connected;
  Lines Expected;
};

class ConnectWaitEnd : public Connect, public ::testing::WithParamInterface<TConnectEndCase> {};

TEST_P(ConnectWaitEnd, AFailedAttemptGivesUpAndACloseCountsAsConnected) {
  THangingListener hanging;
  if (GetParam().Posted == 0) {
    v.SetFingerPort(UnusedPort());
  } else {
    v.SetFingerPort(hanging.Port);
    actions.After(20, [&] { PostMessage(v.GetWindowHandle(), 1024, 0, GetParam().Posted); });
  }
  EXPECT_EQ(v.ConnectTo("127.0.0.1"), GetParam().Connected);
  EXPECT_EQ(t.Lines, GetParam().Expected);
  EXPECT_TRUE(v.GetAbort());
  EXPECT_FALSE(v.GetWaiting());
  if (GetParam().Connected) {
    // Handed over: no notification armed, and blocking again.
    winsock::u_long zero = 0;
    EXPECT_EQ(winsock::ioctlsocket(v.GetSocket(), winsock::FIONBIO, &zero), 0);
    winsock::closesocket(v.GetSocket());
  } else {
    EXPECT_EQ(v.GetSocket(), 0u);
  }
  ExpectNoSocketLeft();
}

INSTANTIATE_TEST_SUITE_P(
    Endings, ConnectWaitEnd,
    ::testing::Values(
        TConnectEndCase{"Refused", 0, false, {"box ERROR 10061 while connecting [CONNECT].", "beep", "OnError"}},
        TConnectEndCase{"TimedOut",
                        winsock::WSAMAKESELECTREPLY(winsock::FD_CONNECT, winsock::WSAETIMEDOUT),
                        false,
                        {"box ERROR 10060 while connecting [CONNECT].", "beep", "OnError"}},
        TConnectEndCase{"Unreachable",
                        winsock::WSAMAKESELECTREPLY(winsock::FD_CONNECT, winsock::WSAEHOSTUNREACH),
                        false,
                        {"box ERROR 10065 while connecting [CONNECT].", "beep", "OnError"}},
        TConnectEndCase{"Closed", winsock::WSAMAKESELECTREPLY(winsock::FD_CLOSE, 0), true, {"beep", "OnClose"}}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST_F(Connect, ARefusedQueryEndsEmptyWithOnError) {
  v.SetFingerPort(UnusedPort());
  EXPECT_EQ(v.DoFinger("127.0.0.1", "x"), "");
  EXPECT_EQ(t.Lines,
            (Lines{"OnFingerCall", "box ERROR 10061 while connecting [CONNECT].", "beep", "OnError", "OnFingered"}));
  ExpectNoSocketLeft();
}

// The refusal is the attempt's own: the next query on the same component
// connects as if it had never happened.
TEST_F(Connect, ARefusedQueryDoesNotSpoilTheNextOne) {
  v.SetFingerPort(UnusedPort());
  EXPECT_EQ(v.DoFinger("127.0.0.1", "x"), "");
  v.SetFingerPort(server.Port());
  t.Lines.clear();
  EXPECT_EQ(v.DoFinger("127.0.0.1", "me"), "ok");
  // (The server's close may fall into the query, with its beep and OnClose.)
  EXPECT_EQ(std::count(t.Lines.begin(), t.Lines.end(), "OnError"), 0);
  EXPECT_EQ(server.Received(), "me\r\n");
  ExpectNoSocketLeft();
}

// socket itself fails: its box, the beep, OnError, and no other call than
// the close of what socket returned; FSocket keeps the last query's socket.
TEST_F(Connect, ASocketThatCannotBeMadeGivesUpBeforeAnythingElse) {
  v.SetFingerPort(server.Port());
  ASSERT_TRUE(v.ConnectTo("127.0.0.1"));
  const winsock::SOCKET last = v.GetSocket();
  winsock::closesocket(last);
  TSocketWatch watch;
  watch.SocketError = winsock::WSAEMFILE;
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    watch.FailSockets = 1;
    watch.Calls.clear();
    t.Lines.clear();
    EXPECT_FALSE(v.ConnectTo(host));
    EXPECT_EQ(t.Lines, (Lines{"box >ERROR 10024 : socket not connected.", "beep", "OnError"}));
    EXPECT_EQ(watch.Calls, (Lines{"socket", "closesocket"}));
    EXPECT_EQ(v.GetSocket(), last);
    EXPECT_FALSE(v.GetAbort());
  }
  ExpectNoSocketLeft();
}

// A box is modal: whatever runs while it is open may destroy the component.
// Each exit that shows one then ends without touching the object again: no
// beep, no event after the box, the socket still put away.
struct TBoxExitCase {
  const char* Name;
  const char* Host;
  int FailSockets;
  int FailCancels;
  int FailArmings;
  bool ResetInTheReadWait;  // the box of a notification's error instead
  Lines Expected;
};

class DestroyedInABox : public ::testing::TestWithParam<TBoxExitCase> {};

TEST_P(DestroyedInABox, NothingFollowsTheBox) {
  TScriptedServer server({step::ExpectLine(), step::Hang()});
  TTranscript t;
  TActionWindow actions;
  TSocketWatch watch;
  watch.FailSockets = GetParam().FailSockets;
  watch.FailCancels = GetParam().FailCancels;
  watch.FailArmings = GetParam().FailArmings;
  const int before = OpenSocketCount();
  auto* v = new TVennick(nullptr);
  t.Watch(*v);
  v->SetFingerPort(server.Port());
  t.WhileBoxOpen = [&](const std::string&) {
    delete v;
    v = nullptr;
  };
  // Once the query has gone out, the next wait is the read wait.
  std::function<void()> watchSends;
  if (GetParam().ResetInTheReadWait) {
    watchSends = [&] {
      const bool sent = std::any_of(watch.Calls.begin(), watch.Calls.end(),
                                    [](const std::string& c) { return c.rfind("send ", 0) == 0; });
      if (sent && v != nullptr && v->GetWaiting())
        PostMessage(v->GetWindowHandle(), 1024, 0,
                    winsock::WSAMAKESELECTREPLY(winsock::FD_CLOSE, winsock::WSAECONNRESET));
      else if (v != nullptr)
        actions.After(1, watchSends);
    };
    actions.After(1, watchSends);
  }
  const HWND window = v->GetWindowHandle();
  EXPECT_EQ(v->DoFinger(GetParam().Host, "x"), "");
  EXPECT_EQ(v, nullptr) << "no box was shown";
  EXPECT_EQ(t.Lines, GetParam().Expected);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(OpenSocketCount(), before);
  delete v;
}

INSTANTIATE_TEST_SUITE_P(
    Exits, DestroyedInABox,
    ::testing::Values(
        TBoxExitCase{
            "SocketFailure", "127.0.0.1", 1, 0, 0, false, {"OnFingerCall", "box >ERROR 10055 : socket not connected."}},
        TBoxExitCase{"CancelAfterTheLookupFails",
                     "localhost",
                     0,
                     1,
                     0,
                     false,
                     {"OnFingerCall", "box >ERROR 10022 WSAAsyncSelect"}},
        TBoxExitCase{"CancelAfterTheConnectWaitFails",
                     "127.0.0.1",
                     0,
                     1,
                     0,
                     false,
                     {"OnFingerCall", "box >ERROR 10022 WSAAsyncSelect"}},
        TBoxExitCase{"ArmingFailure",
                     "127.0.0.1",
                     0,
                     0,
                     1,
                     false,
                     {"OnFingerCall", "beep", "OnError", "box >ERROR 10022 : socket not connected."}},
        TBoxExitCase{
            "ResetInTheReadWait", "127.0.0.1", 0, 0, 0, true, {"OnFingerCall", "box ERROR 10054 while closing."}}),
    [](const auto& p) { return std::string(p.param.Name); });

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
  TSocketWatch watch;
  watch.OnClosed = [&](winsock::SOCKET) { t.Lines.push_back("closesocket"); };
  actions.After(50, [&] { v.Cancel(); });
  EXPECT_FALSE(v.ConnectTo("127.0.0.1"));
  EXPECT_EQ(t.Lines, (Lines{"closesocket", "beep", "OnError"}));
  EXPECT_TRUE(v.GetAbort());
  EXPECT_TRUE(v.GetWaiting());
  EXPECT_EQ(v.GetSocket(), 0u);
  ExpectNoSocketLeft();
}

// A name server that takes its time, so that the lookup wait is still running.
template <int Milliseconds>
class TSlowNameServer : public Connect {
 protected:
  void SetUp() override {
    Connect::SetUp();
    SetLookupDelay(Milliseconds);
  }
  void TearDown() override { SetLookupDelay(0); }
};
using SlowLookup = TSlowNameServer<300>;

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

// Where the layer says that a cancelled lookup writes nothing, its buffer
// goes with the cancel: kept until an end that never comes, every lookup
// given up in its wait would stay with the component to its end.
TEST_F(SlowLookup, ALookupGivenUpInItsWaitTakesItsBufferAlongWhereACancelStopsItsWrites) {
  if (!winsock::CancelledLookupsNeverWrite())
    GTEST_SKIP() << "this layer may still write a cancelled lookup's buffer, which then stays until its end "
                    "(LookupLeftBehind)";
  v.SetFingerPort(server.Port());
  for (int i = 0; i < 5; ++i) {
    if (i % 2 == 0)
      actions.After(20, [&] { v.Cancel(); });
    else
      actions.After(20, [&] { PostMessage(v.GetWindowHandle(), 1024, 0, 0); });
    EXPECT_FALSE(v.ConnectTo("localhost"));
    EXPECT_EQ(v.LookupBuffersHeld(), 0u) << "after " << i + 1 << " lookups given up";
  }
  ExpectNoSocketLeft();
}

// A lookup whose cancel came too late (on Windows, one that ended just before
// it; under Wine, any) still writes its buffer and posts its end after the
// call gave up on it: the buffer must still be the component's until then,
// and that end must not cut short the wait that runs by then, however the
// lookup wait was left: a Cancel, or an exception from code that it ran.
struct TLeftCase {
  const char* Name;
  bool Throws;
  Lines Expected;
};

class LookupLeftBehind : public SlowLookup, public ::testing::WithParamInterface<TLeftCase> {};

TEST_P(LookupLeftBehind, KeepsItsBufferUntilItsEndWhichEndsNoLaterWait) {
  SetCancelIgnored(true);
  v.SetFingerPort(server.Port());
  actions.After(20, [&] {
    if (GetParam().Throws) throw std::runtime_error("handler");
    v.Cancel();
  });
  if (GetParam().Throws) {
    EXPECT_THROW(v.ConnectTo("localhost"), std::runtime_error);
  } else {
    EXPECT_FALSE(v.ConnectTo("localhost"));
  }
  EXPECT_EQ(v.LookupBuffersHeld(), 1u) << "the lookup may still write it";
  const int late = LateLookupEnds();
  THangingListener hanging;
  v.SetFingerPort(hanging.Port);
  // The connect wait runs until a Cancel, which comes once the late end has
  // been posted and dispatched.
  std::function<void()> watch = [&] {
    if (LateLookupEnds() > late)
      actions.Post([&] { actions.Post([&] { v.Cancel(); }); });
    else
      actions.After(5, watch);
  };
  actions.After(5, watch);
  EXPECT_FALSE(v.ConnectTo("127.0.0.1"));
  SetCancelIgnored(false);
  EXPECT_EQ(LateLookupEnds(), late + 1);
  EXPECT_EQ(t.Lines, GetParam().Expected);
  EXPECT_EQ(v.LookupBuffersHeld(), 0u) << "its end has come";
  ExpectNoSocketLeft();
}

INSTANTIATE_TEST_SUITE_P(Ways, LookupLeftBehind,
                         ::testing::Values(TLeftCase{"Cancelled", false, {"beep", "OnError", "beep", "OnError"}},
                                           TLeftCase{"Thrown", true, {"beep", "OnError"}}),
                         [](const auto& p) { return std::string(p.param.Name); });

// Which host texts are looked up. The name server is slow and a Cancel comes
// as soon as a lookup is under way or the answer has arrived, whichever is
// first: a text that is looked up ends through the abort exit of the lookup
// wait, while an address never waits for the name server.
struct THostTextCase {
  const char* Name;
  const char* Host;
  Lines Expected;
  // The same failure reported by connect itself, as Windows Sockets may also
  // do it (wsock32 does, for an address it has no route to); none when empty.
  Lines FailedAtOnce = {};
};

const Lines Answered = {"OnFingerCall", "OnFingered"};
const Lines CancelledInTheLookup = {"OnFingerCall", "beep", "OnError", "OnFingered"};

class HostText : public Connect, public ::testing::WithParamInterface<THostTextCase> {
 protected:
  // A text that is looked up waits for the name server and is cancelled
  // there; an address never reaches it, so a text wrongly looked up fails.
  void SetUp() override {
    Connect::SetUp();
    SetLookupDelay(2000);
  }
  void TearDown() override { SetLookupDelay(0); }
};

TEST_P(HostText, ADottedAddressIsTakenAsItIsAndAnythingElseIsLookedUp) {
  TScriptedServer quiet({step::ExpectLine(), step::Send("ok"), step::Pause(3000)});
  v.SetFingerPort(quiet.Port());
  const int lookups = SlowLookupsStarted();
  std::function<void()> watch = [&] {
    if (SlowLookupsStarted() > lookups || v.ResponseLength() > 0)
      v.Cancel();
    else
      actions.After(5, watch);
  };
  actions.After(5, watch);
  const AnsiString got = v.DoFinger(GetParam().Host, "x");
  if (GetParam().FailedAtOnce.empty() || t.Lines != GetParam().FailedAtOnce) {
    EXPECT_EQ(t.Lines, GetParam().Expected);
  }
  if (GetParam().Expected == Answered) {
    EXPECT_EQ(got, "ok");
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, HostText,
                         ::testing::Values(THostTextCase{"Dotted", "127.0.0.1", Answered},
                                           THostTextCase{"ShortForm", "127.1", Answered},
                                           THostTextCase{"Hexadecimal", "0x7f.0.0.1", Answered},
                                           // inet_addr's failure value, and an address all the same: never a name.
                                           THostTextCase{"AllOnes",
                                                         "255.255.255.255",
                                                         {"OnFingerCall", "box ERROR 10051 while connecting [CONNECT].",
                                                          "beep", "OnError", "OnFingered"},
                                                         {"OnFingerCall", "box >ERROR 10051 : socket not connected.",
                                                          "beep", "OnError", "OnFingered"}},
                                           THostTextCase{"DigitThenLetters", "3com.example", CancelledInTheLookup},
                                           THostTextCase{"DigitsThenName", "163.example", CancelledInTheLookup},
                                           THostTextCase{"BlankBeforeAnAddress", " 127.0.0.1", CancelledInTheLookup},
                                           THostTextCase{"Name", "localhost", CancelledInTheLookup}),
                         [](const auto& p) { return std::string(p.param.Name); });

TEST_F(UnknownName, ThatBeginsWithADigitGoesNowhere) {
  // Taken for an address, it would have gone to 255.255.255.255.
  v.SetFingerPort(server.Port());
  EXPECT_EQ(v.DoFinger("3com.invalid", "x"), "");
  EXPECT_EQ(t.Lines,
            (Lines{"OnFingerCall", "box >ERROR 10049 : socket not connected.", "beep", "OnError", "OnFingered"}));
  ExpectNoSocketLeft();
}

TEST(DigitFirstName, IsResolvedByTheSystemsResolverAndReachedAtItsAddress) {
  const std::string report = WithHostsFile("127.0.0.1 3com.example 163.example\n", [] {
    std::string r;
    for (const char* host : {"3com.example", "163.example"}) {
      TScriptedServer server({step::ExpectLine(), step::Send("ok")});
      TVennick v(nullptr);
      v.SetFingerPort(server.Port());
      const AnsiString got = v.DoFinger(host, "x");
      r += std::string(host) + ": " + got + " " + server.Received() + ";";
    }
    return r;
  });
  if (report.rfind("SKIP ", 0) == 0) GTEST_SKIP() << report.substr(5);
  EXPECT_EQ(report, "3com.example: ok x\r\n;163.example: ok x\r\n;");
}

// Several addresses from the system's own resolver: the record keeps the
// hosts file's order, and the component reaches the first of them (the
// server listens on 127.0.0.1 alone; the others refuse).
struct TResolverCase {
  const char* Name;
  const char* Hosts;
  const char* Expected;
};

class ResolverOrder : public ::testing::TestWithParam<TResolverCase> {};

TEST_P(ResolverOrder, TheRecordKeepsTheSystemsOrderAndTheFirstIsReached) {
  const std::string report = WithHostsFile(GetParam().Hosts, [] {
    struct TRecorder {
      void WndProc(TMessage& M) { Ended = Ended || M.Msg == WM_USER + 2; }
      bool Ended = false;
    } recorder;
    const HWND wnd = AllocateHWnd(TWndMethod::Of<&TRecorder::WndProc>(&recorder));
    winsock::WSAData data;
    winsock::WSAStartup(0x0101, &data);
    alignas(winsock::hostent) char buffer[winsock::MAXGETHOSTSTRUCT] = {};
    winsock::WSAAsyncGetHostByName(wnd, WM_USER + 2, "multi.example", buffer, sizeof buffer);
    PumpUntil([&] { return recorder.Ended; }, std::chrono::milliseconds(5000));
    DeallocateHWnd(wnd);
    std::string r;
    winsock::hostent host;
    std::memcpy(&host, buffer, sizeof host);
    for (char** a = host.h_addr_list; a != nullptr && *a != nullptr; ++a)
      r += std::to_string(static_cast<unsigned char>((*a)[3])) + " ";
    TScriptedServer server({step::ExpectLine(), step::Send("ok")});
    TVennick v(nullptr);
    v.SetFingerPort(server.Port());
    const AnsiString got = v.DoFinger("multi.example", "x");
    winsock::WSACleanup();
    return r + "-> " + got.c_str();
  });
  if (report.rfind("SKIP ", 0) == 0) GTEST_SKIP() << report.substr(5);
  EXPECT_EQ(report, GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    HostsFiles, ResolverOrder,
    ::testing::Values(TResolverCase{"LoopbackFirst",
                                    "127.0.0.1 multi.example\n127.0.0.2 multi.example\n127.0.0.3 multi.example\n",
                                    "1 2 3 -> ok"},
                      TResolverCase{"LoopbackLast",
                                    "127.0.0.3 multi.example\n127.0.0.2 multi.example\n127.0.0.1 multi.example\n",
                                    "3 2 1 -> "}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST_F(Connect, CancellingAfterTheLookupFailsReportsAndOnlyThenClosesTheSocket) {
  TSocketWatch watch;
  watch.FailCancels = 1;  // the cancel that follows the lookup wait
  watch.OnClosed = [&](winsock::SOCKET) { t.Lines.push_back("closesocket"); };
  v.SetFingerPort(server.Port());
  EXPECT_EQ(v.DoFinger("localhost", "x"), "");
  EXPECT_EQ(t.Lines,
            (Lines{"OnFingerCall", "box >ERROR 10022 WSAAsyncSelect", "beep", "OnError", "closesocket", "OnFingered"}));
  EXPECT_FALSE(v.GetWaiting());
  EXPECT_EQ(server.Connections(), 0u);
  ExpectNoSocketLeft();
}

// Where each way of giving up closes its socket among its reports, the
// failures made through the test kit's table so that they come on both
// backends.
struct TExitCase {
  const char* Name;
  int FailCancels;
  int FailArmings;
  Lines Expected;
};

class ExitOrder : public Connect, public ::testing::WithParamInterface<TExitCase> {};

TEST_P(ExitOrder, TheSocketIsClosedInItsPlace) {
  TSocketWatch watch;
  watch.FailCancels = GetParam().FailCancels;
  watch.FailArmings = GetParam().FailArmings;
  watch.CancelError = 10038;
  watch.ArmingError = 10022;
  watch.OnClosed = [&](winsock::SOCKET) { t.Lines.push_back("closesocket"); };
  v.SetFingerPort(server.Port());
  EXPECT_EQ(v.DoFinger("127.0.0.1", "x"), "");
  EXPECT_EQ(t.Lines, GetParam().Expected);
  ExpectNoSocketLeft();
}

INSTANTIATE_TEST_SUITE_P(Exits, ExitOrder,
                         ::testing::Values(TExitCase{"ArmingFails",
                                                     0,
                                                     1,
                                                     {"OnFingerCall", "closesocket", "beep", "OnError",
                                                      "box >ERROR 10022 : socket not connected.", "OnFingered"}},
                                           TExitCase{"CancelAfterTheConnectWaitFails",
                                                     1,
                                                     0,
                                                     {"OnFingerCall", "box >ERROR 10038 WSAAsyncSelect", "beep",
                                                      "OnError", "closesocket", "OnFingered"}}),
                         [](const auto& p) { return std::string(p.param.Name); });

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

TEST(SocketLayer, EachCallStartsItAgain) {
  TVennick v(nullptr);
  {
    TScriptedServer first({step::ExpectLine(), step::Send("ok")});
    v.SetFingerPort(first.Port());
    EXPECT_EQ(v.DoFinger("127.0.0.1", "a"), "ok");
  }
  // Shut the layer down completely: the next call works only if it starts it.
  // (On Windows the tests' own sockets share the layer's count of starts, and
  // would go with it: no server runs now.)
  while (winsock::WSACleanup() == 0) {
  }
  TScriptedServer second({step::ExpectLine(), step::Send("ok")});
  v.SetFingerPort(second.Port());
  EXPECT_EQ(v.DoFinger("127.0.0.1", "b"), "ok");
  EXPECT_EQ(second.Received(), "b\r\n");
}

}  // namespace
