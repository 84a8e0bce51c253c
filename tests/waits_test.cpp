// The notification waits and the two handlers, driven by real notifications
// from real sockets where the behaviour depends on them, and by posted
// notifications where no socket can produce them (unknown events, any code).
#include <gtest/gtest.h>

#include <thread>

#include "platform/forms.h"
#include "support/backend.h"
#include "support/helpers.h"
#include "support/scripted_server.h"
#include "support/transcript.h"
#include "vennick/vennick.h"

using namespace testkit;
using namespace winsock;

namespace {

using Lines = std::vector<std::string>;

class Waits : public ::testing::Test {
 protected:
  void SetUp() override { t.Watch(v); }
  void TearDown() override {
    if (s != 0) closesocket(s);
  }
  Integer Wait(std::int32_t Events) { return v.EsperaWSA(static_cast<Integer>(s), Events); }
  void Notify(Word Event, Word Error) { PostMessage(v.GetWindowHandle(), 1024, s, WSAMAKESELECTREPLY(Event, Error)); }
  // True while the socket still has notifications armed. (Asked of a socket
  // that is not armed, this makes it block: ask Blocks first.)
  bool Armed() {
    winsock::u_long zero = 0;
    return ioctlsocket(s, FIONBIO, &zero) != 0;
  }
  // Whether a receive waits for the peer's byte, which Server (its script
  // Await, then a byte) sends once released, a little after the receive began.
  bool Blocks(TScriptedServer& Server) {
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      Server.Release();
    });
    char byte = 0;
    const int n = recv(s, &byte, 1, 0);
    release.join();
    return n == 1;
  }

  TTranscript t;
  TVennick v{nullptr};
  TActionWindow actions;
  SOCKET s = 0;
};

TEST_F(Waits, AHandleThatIsNoSocketFailsAtOnceWithoutLookingFurther) {
  v.Cancel();
  bool dispatched = false;
  actions.Post([&] { dispatched = true; });
  EXPECT_EQ(v.EsperaWSA(12345, FD_READ), -1);
  EXPECT_FALSE(dispatched);
  EXPECT_TRUE(v.GetWaiting());
  EXPECT_TRUE(v.GetAbort());
  EXPECT_TRUE(t.Lines.empty());
}

TEST_F(Waits, WithTheAbortFlagSetAWaitArmsThenCancelsAndReturnsAtOnce) {
  TScriptedServer server({step::Await(), step::Send("x"), step::Hang()});
  s = ConnectedSocket(server.Port());
  bool dispatched = false;
  actions.Post([&] { dispatched = true; });
  v.Cancel();
  EXPECT_EQ(Wait(FD_WRITE), 0);
  EXPECT_FALSE(dispatched);
  EXPECT_TRUE(v.GetWaiting());
  EXPECT_TRUE(Blocks(server));
  EXPECT_FALSE(Armed());
  // The FD_WRITE that the arming posted is still delivered afterwards.
  Application->ProcessMessages();
  EXPECT_FALSE(v.GetWaiting());
  EXPECT_TRUE(t.Lines.empty());
}

TEST_F(Waits, DataWaitingEndsAReadWaitQuietlyAndLeavesTheEventsArmed) {
  TScriptedServer server({step::Send("hello"), step::Hang()});
  s = ConnectedSocket(server.Port());
  EXPECT_EQ(Wait(FD_READ), 1);
  EXPECT_FALSE(v.GetAbort());
  EXPECT_TRUE(Armed());
  EXPECT_TRUE(t.Lines.empty());
}

TEST_F(Waits, AnEmptyEventSetArmsTheCloseAlone) {
  TScriptedServer server({step::Close()});
  s = ConnectedSocket(server.Port());
  EXPECT_EQ(Wait(0), 1);
  EXPECT_EQ(t.Lines, (Lines{"beep", "OnClose"}));
}

TEST_F(Waits, ACloseDuringAWriteWaitBeepsFiresOnCloseAndAbortsTheNextWait) {
  TScriptedServer server({step::Close()});
  s = ConnectedSocket(server.Port());
  PumpFor(std::chrono::milliseconds(50));  // let the FIN arrive
  EXPECT_EQ(Wait(FD_WRITE), 1);
  EXPECT_TRUE(v.GetAbort());
  PumpUntil([&] { return t.Lines.size() >= 2; });
  EXPECT_EQ(t.Lines, (Lines{"beep", "OnClose"}));
  EXPECT_EQ(Wait(FD_READ), 0);
  EXPECT_EQ(t.Lines.size(), 2u);
}

TEST_F(Waits, AResetShowsItsBoxThenBeepsThenFiresOnClose) {
  if (UnderWine())
    GTEST_SKIP() << "Wine reports a reset as a graceful close (WineProbe.AResetIsReportedAsAGracefulClose)";
  TScriptedServer server({step::Reset()});
  s = ConnectedSocket(server.Port());
  EXPECT_EQ(Wait(FD_READ), 1);
  EXPECT_EQ(t.Lines, (Lines{"box ERROR 10054 while closing.", "beep", "OnClose"}));
  EXPECT_TRUE(v.GetAbort());
}

// A peer that reads nothing lets a long query fill its window, then sends a
// few bytes and resets: the reset must end the wait for room, with no FD_READ
// armed to carry it, and the bytes that came before it are still the answer.
TEST_F(Waits, AResetDuringTheWaitForRoomEndsTheQueryWithTheBytesBeforeIt) {
  TScriptedServer server({step::Pause(300), step::Send("late"), step::Reset()}, 16384);
  v.SetFingerPort(server.Port());
  // Not a measure of speed: only what ends a query that hangs, so that the
  // case fails instead of stalling the suite.
  actions.After(20000, [&] { v.Cancel(); });
  EXPECT_EQ(v.DoFinger("127.0.0.1", std::string(20 << 20, 'q')), "late");
  if (UnderWine())  // a graceful close there (WineProbe.AResetIsReportedAsAGracefulClose)
    EXPECT_EQ(t.Lines, (Lines{"OnFingerCall", "beep", "OnClose", "OnFingered"}));
  else
    EXPECT_EQ(t.Lines, (Lines{"OnFingerCall", "box ERROR 10054 while closing.", "beep", "OnClose", "OnFingered"}));
}

// An answer whose close has arrived before the component reads it: once its
// bytes are read the next receive gives 0, so the loop ends without waiting
// again, and the close is left queued for the host's own loop after the query.
TEST_F(Waits, ACloseThatHasArrivedWithTheAnswerIsHandledAfterTheQuery) {
  for (int round = 0; round < 7; ++round) {
    SCOPED_TRACE(round);
    t.Lines.clear();
    TScriptedServer server({step::Await(), step::Send("fine"), step::Close()});
    v.SetFingerPort(server.Port());
    // Once connected, before the wait for room is armed, the server answers
    // and closes, so that both have arrived before anything is read.
    TSocketWatch watch;
    bool released = false;
    watch.BeforeCall = [&](const std::string& Call) {
      if (Call != "WSAAsyncSelect 32 0" || released) return;
      released = true;
      server.Release();
      EXPECT_TRUE(server.WaitUntilClosed());
    };
    EXPECT_EQ(v.DoFinger("127.0.0.1", "u"), "fine");
    EXPECT_EQ(t.Lines, (Lines{"OnFingerCall", "OnFingered"}));
    PumpUntil([&] { return t.Lines.size() >= 4; }, std::chrono::milliseconds(1000));
    EXPECT_EQ(t.Lines, (Lines{"OnFingerCall", "OnFingered", "beep", "OnClose"}));
    if (HasFailure()) break;
  }
}

// RessetejaWSA cancels with message 32 and an empty event set, and makes the
// socket block only once that has succeeded; a cancel that fails leaves the
// socket armed and both flags as they were.
TEST_F(Waits, AResetCancelsWithMessage32AndAnEmptySetAndStopsWhereTheCancelFails) {
  TScriptedServer server({step::Await(), step::Send("x"), step::Hang()});
  s = ConnectedSocket(server.Port());
  ASSERT_EQ(Wait(FD_READ | FD_WRITE), 1);
  v.Cancel();
  {
    TSocketWatch watch;
    watch.FailCancels = 1;
    v.RessetejaWSA(static_cast<Integer>(s));
    EXPECT_EQ(watch.Calls, (Lines{"WSAAsyncSelect 32 0"}));
    EXPECT_TRUE(v.GetAbort());
    EXPECT_FALSE(v.GetWaiting());
    EXPECT_TRUE(Armed());
  }
  TSocketWatch watch;
  v.RessetejaWSA(static_cast<Integer>(s));
  EXPECT_EQ(watch.Calls, (Lines{"WSAAsyncSelect 32 0", "ioctlsocket FIONBIO 0"}));
  EXPECT_TRUE(v.GetAbort());
  EXPECT_FALSE(v.GetWaiting());
  EXPECT_TRUE(Blocks(server));
  EXPECT_TRUE(t.Lines.empty());
}

struct TErrorCase {
  Word Event;
  Word Error;
  Lines Expected;
};

class ErrorTexts : public Waits, public ::testing::WithParamInterface<TErrorCase> {};

TEST_P(ErrorTexts, AnErrorNotificationShowsItsTextAndEndsTheWaitThroughTheNotification) {
  TScriptedServer server({step::Hang()});
  s = ConnectedSocket(server.Port());
  // The socket has nothing to report for FD_READ; the posted notification ends the wait.
  Notify(GetParam().Event, GetParam().Error);
  // The box comes first; only once it is closed is the abort flag set.
  bool abortWhileBoxOpen = true;
  t.WhileBoxOpen = [&](const std::string&) { abortWhileBoxOpen = v.GetAbort(); };
  EXPECT_EQ(Wait(FD_READ), 1);
  EXPECT_FALSE(abortWhileBoxOpen);
  EXPECT_TRUE(v.GetAbort());
  EXPECT_EQ(t.Lines, GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Events, ErrorTexts,
    ::testing::Values(TErrorCase{FD_READ, 10053, {"box ERROR 10053 while reading."}},
                      TErrorCase{FD_WRITE, 10054, {"box ERROR 10054 while writing."}},
                      TErrorCase{FD_CONNECT, 10061, {"box ERROR 10061 while connecting [CONNECT]."}},
                      TErrorCase{FD_CLOSE, 10060, {"box ERROR 10060 while closing.", "beep", "OnClose"}},
                      TErrorCase{FD_OOB, 10060, {"box ERROR 10060 while "}},
                      TErrorCase{FD_ACCEPT, 1, {"box ERROR 1 while "}},
                      TErrorCase{FD_READ | FD_WRITE, 10054, {"box ERROR 10054 while "}},
                      TErrorCase{FD_READ, 65535, {"box ERROR 65535 while reading."}}),
    [](const auto& c) { return "Event" + std::to_string(c.param.Event) + "Error" + std::to_string(c.param.Error); });

TEST_F(Waits, ACancelWithNoNotificationEndsTheWaitThroughItsAbortExit) {
  TScriptedServer server({step::Await(), step::Send("x"), step::Hang()});
  s = ConnectedSocket(server.Port());
  actions.After(20, [&] { v.Cancel(); });
  EXPECT_EQ(Wait(FD_READ), 0);
  EXPECT_TRUE(v.GetWaiting());
  EXPECT_TRUE(Blocks(server));
  EXPECT_FALSE(Armed());
  EXPECT_TRUE(t.Lines.empty());
}

TEST_F(Waits, ACancelInTheSameTurnAsANotificationLosesToTheNotification) {
  TScriptedServer server({step::Hang()});
  s = ConnectedSocket(server.Port());
  actions.Post([&] { v.Cancel(); });  // queued ahead of the FD_WRITE that arming posts
  EXPECT_EQ(Wait(FD_WRITE), 1);
  EXPECT_TRUE(v.GetAbort());
  EXPECT_EQ(Wait(FD_WRITE), 0);
}

TEST_F(Waits, ANotificationArrivingWhileABoxIsOpenIsHandledNestedBeforeTheWaitResumes) {
  TScriptedServer server({step::Hang()});
  s = ConnectedSocket(server.Port());
  bool nestedSeen = false;
  t.WhileBoxOpen = [&](const std::string& text) {
    if (text == "ERROR 10053 while reading.") {
      Notify(FD_CLOSE, 0);
      Application->ProcessMessages();  // the box's own modal loop
      nestedSeen = !v.GetWaiting();
      t.Lines.push_back("box closed");
    }
  };
  Notify(FD_READ, 10053);
  EXPECT_EQ(Wait(FD_READ), 1);
  EXPECT_TRUE(nestedSeen);
  EXPECT_EQ(t.Lines, (Lines{"box ERROR 10053 while reading.", "beep", "OnClose", "box closed"}));
}

TEST_F(Waits, TheEndOfALookupEndsAWaitAndChangesNothingElse) {
  TScriptedServer server({step::Hang()});
  s = ConnectedSocket(server.Port());
  PostMessage(v.GetWindowHandle(), 1026, 0, WSAMAKEASYNCREPLY(0, WSAHOST_NOT_FOUND));
  EXPECT_EQ(Wait(FD_READ), 1);
  EXPECT_FALSE(v.GetAbort());
  EXPECT_TRUE(t.Lines.empty());
}

TEST_F(Waits, AWaitCalledFromOnCloseReturnsAtOnceAndTheOuterWaitStillEnds) {
  TScriptedServer server({step::Close()});
  TScriptedServer quiet({step::Hang()});
  s = ConnectedSocket(server.Port());
  const SOCKET other = ConnectedSocket(quiet.Port());
  Integer inner = 99;
  t.InEvent = [&](const std::string& e) {
    if (e == "OnClose") inner = v.EsperaWSA(static_cast<Integer>(other), FD_READ);
  };
  EXPECT_EQ(Wait(FD_READ), 1);
  EXPECT_EQ(inner, 0);
  EXPECT_FALSE(v.GetWaiting());
  closesocket(other);
}

TEST_F(Waits, ACloseDispatchedByTheHostsOwnLoopStillCountsAndTheNextConnectClearsIt) {
  Notify(FD_CLOSE, 0);
  Application->ProcessMessages();
  EXPECT_EQ(t.Lines, (Lines{"beep", "OnClose"}));
  EXPECT_TRUE(v.GetAbort());
  TScriptedServer server({step::ExpectLine(), step::Send("fine")});
  v.SetFingerPort(server.Port());
  EXPECT_EQ(v.DoFinger("127.0.0.1", ""), "fine");
}

TEST_F(Waits, AnExceptionFromOnCloseLeavesTheHandlerWithTheAbortFlagSetAndWaitingStillSet) {
  t.InEvent = [&](const std::string& e) {
    if (e == "OnClose") throw std::runtime_error("handler");
  };
  v.EsperaWSA(-1, 0);  // sets the waiting flag
  TMessage m;
  m.Msg = 1024;
  m.LParam = WSAMAKESELECTREPLY(FD_CLOSE, 0);
  EXPECT_THROW(v.WndProc(m), std::runtime_error);
  EXPECT_TRUE(v.GetAbort());
  EXPECT_TRUE(v.GetWaiting());
}

}  // namespace
