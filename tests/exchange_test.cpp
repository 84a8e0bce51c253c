// The Finger exchange end to end against a scripted loopback server: the query
// line byte for byte, the response however it arrives, the waits that are cut
// short, and the order of events.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/forms.h"
#include "support/backend.h"
#include "support/helpers.h"
#include "support/scripted_server.h"
#include "support/seams.h"
#include "support/transcript.h"
#include "vennick/vennick.h"

using namespace testkit;
using Lines = std::vector<std::string>;

namespace {

using testkit::PrintTo;

class Exchange : public ::testing::Test {
 protected:
  void SetUp() override {
    t.Watch(v);
    before = OpenSocketCount();
  }
  std::string Query(TScriptedServer& Server, const std::string& User) {
    v.SetFingerPort(Server.Port());
    return v.DoFinger("127.0.0.1", User);
  }
  void ExpectNoSocketLeft() { EXPECT_EQ(OpenSocketCount(), before); }

  TTranscript t;
  TActionWindow actions;
  TVennick v{nullptr};
  int before = 0;
};

struct TQueryCase {
  const char* Name;
  std::string User;
};

class QueryLine : public Exchange, public ::testing::WithParamInterface<TQueryCase> {};

TEST_P(QueryLine, GoesOutByteForByteWithCarriageReturnAndLineFeed) {
  TScriptedServer server({step::ExpectLine(), step::Send("ok")});
  EXPECT_EQ(Query(server, GetParam().User), "ok");
  EXPECT_EQ(server.Received(), GetParam().User + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Texts, QueryLine,
                         ::testing::Values(TQueryCase{"Empty", ""}, TQueryCase{"User", "alice"},
                                           TQueryCase{"Verbose", "/W alice"}, TQueryCase{"Forward", "bob@elsewhere"},
                                           TQueryCase{"HighBytes", "\xE9t\xE9"},
                                           TQueryCase{"FillsTheBuffer", std::string(1023, 'q')},
                                           TQueryCase{"LongerThanTheBuffer", std::string(5000, 'L')},
                                           TQueryCase{"Huge", std::string(300000, 'H')}),
                         [](const auto& p) { return std::string(p.param.Name); });

struct TResponseCase {
  const char* Name;
  std::vector<TStep> Steps;
  std::string Expected;
};

std::string Pattern(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

class Response : public Exchange, public ::testing::WithParamInterface<TResponseCase> {};

TEST_P(Response, ComesBackWhole) {
  TScriptedServer server(GetParam().Steps);
  EXPECT_EQ(Query(server, "u"), GetParam().Expected);
  ExpectNoSocketLeft();
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, Response,
    ::testing::Values(
        TResponseCase{"Nothing", {step::ExpectLine(), step::Close()}, ""},
        TResponseCase{"OneLine", {step::ExpectLine(), step::Send("Login: u\r\n")}, "Login: u\r\n"},
        TResponseCase{"ThreeThousand", {step::ExpectLine(), step::Send(Pattern(3000))}, Pattern(3000)},
        TResponseCase{"InPartsWithPauses",
                      {step::ExpectLine(), step::Send("one "), step::Pause(60), step::Send("two "), step::Pause(60),
                       step::Send("three")},
                      "one two three"},
        TResponseCase{"ThreeHundredKilobytes", {step::ExpectLine(), step::Send(Pattern(300000))}, Pattern(300000)},
        TResponseCase{"SeveralMegabytesInParts",
                      {step::ExpectLine(), step::Send(Pattern(3500001)), step::Pause(30), step::Send("end")},
                      Pattern(3500001) + "end"},
        // Zero bytes are bytes like any other, however the response is split.
        TResponseCase{"ZeroBytesInOneSegment",
                      {step::ExpectLine(), step::Send(std::string("abc\0def\0ghi", 11))},
                      std::string("abc\0def\0ghi", 11)},
        TResponseCase{"ZeroBytesInTwoSegments",
                      {step::ExpectLine(), step::Send(std::string("abc\0def", 7)), step::Pause(60),
                       step::Send(std::string("\0ghi", 4))},
                      std::string("abc\0def\0ghi", 11)},
        TResponseCase{
            "OnlyZeroBytes", {step::ExpectLine(), step::Send(std::string(3000, '\0'))}, std::string(3000, '\0')},
        // A peer that answers before it has read the query, and closes.
        TResponseCase{"AnswersBeforeReading", {step::Send("early"), step::Close()}, "early"}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST_F(Exchange, TheResponseSoFarCanBeReadWhileALongAnswerIsStillOpen) {
  const std::string sent = Pattern(5000000);
  // The peer closes only once the component waits with the whole answer read,
  // so that the close falls into that wait and OnClose runs inside the query:
  // a close that came while the loop still read would be left in the queue.
  TScriptedServer server({step::ExpectLine(), step::Send(sent), step::Await(), step::Close()});
  std::function<void()> watch = [&] {
    if (v.GetWaiting() && v.GetResponse() == sent)
      server.Release();
    else
      actions.After(1, watch);
  };
  actions.After(1, watch);
  std::string seenInOnClose;
  t.InEvent = [&](const std::string& e) {
    if (e == "OnClose") seenInOnClose = v.GetResponse();
  };
  EXPECT_TRUE(Query(server, "u") == sent);
  EXPECT_EQ(seenInOnClose.size(), sent.size());
  EXPECT_TRUE(seenInOnClose == sent);
  EXPECT_TRUE(v.GetResponse() == sent);
}

// Lets Server's Await step go on at the Nth time the component calls Call,
// and returns to the component only once the server's close has reached it.
// With Inside, the close comes in the first turn of the wait that the call
// arms instead, after the arming.
void CloseAt(TSocketWatch& Watch, TScriptedServer& Server, const std::string& Call, int Nth = 1,
             TActionWindow* Inside = nullptr) {
  Watch.BeforeCall = [&Server, Call, Nth, Inside, seen = 0](const std::string& c) mutable {
    if (c != Call || ++seen != Nth) return;
    auto close = [&Server] {
      Server.Release();
      EXPECT_TRUE(Server.WaitUntilClosed());
    };
    if (Inside != nullptr)
      Inside->Post(close);
    else
      close();
  };
}

const std::string ArmingTheWriteWait = "WSAAsyncSelect 1024 34";  // FD_WRITE | FD_CLOSE
const std::string ArmingTheReadWait = "WSAAsyncSelect 1024 33";   // FD_READ | FD_CLOSE

// The close comes once the answer has been read and the component waits for
// more: it falls into that wait, and OnClose runs inside the query.
TEST_F(Exchange, ANormalQueryFiresItsEventsAroundTheClose) {
  TScriptedServer server({step::ExpectLine(), step::Send("ok"), step::Await(), step::Close()});
  TSocketWatch watch;
  CloseAt(watch, server, ArmingTheReadWait, 2, &actions);  // the first read wait ends with "ok" waiting
  EXPECT_EQ(Query(server, "u"), "ok");
  EXPECT_EQ(t.Lines, (Lines{"OnFingerCall", "beep", "OnClose", "OnFingered"}));
  EXPECT_EQ(v.GetResponse(), "ok");
}

// A reset keeps every byte sent before it and is reported within the query,
// whether it falls into a wait or comes while the loop is still reading; the
// timing differs from round to round, so each case runs many times.
struct TResetCase {
  const char* Name;
  std::size_t Bytes;
  int PauseBeforeReset;
};

class ResetAfterData : public Exchange, public ::testing::WithParamInterface<TResetCase> {};

TEST_P(ResetAfterData, KeepsEveryByteAndReportsTheReset) {
  if (UnderWine())
    GTEST_SKIP() << "Wine reports a reset as a graceful close (WineProbe.AResetIsReportedAsAGracefulClose)";
  const std::string sent = Pattern(GetParam().Bytes);
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    t.Lines.clear();
    TScriptedServer server(
        {step::ExpectLine(), step::Send(sent), step::Pause(GetParam().PauseBeforeReset), step::Reset()});
    const std::string got = Query(server, "u");
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent);
    EXPECT_EQ(t.Lines, (Lines{"OnFingerCall", "box ERROR 10054 while closing.", "beep", "OnClose", "OnFingered"}));
    ExpectNoSocketLeft();
    if (HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Timings, ResetAfterData,
                         ::testing::Values(TResetCase{"ShortThenAWait", 7, 60}, TResetCase{"LongThenAWait", 100000, 60},
                                           TResetCase{"LongWhileReading", 100000, 0},
                                           TResetCase{"ShortWhileReading", 7, 0}),
                         [](const auto& p) { return std::string(p.param.Name); });

TEST_F(Exchange, AServerThatNeverClosesIsEndedByCancelWithWhatHadArrived) {
  TScriptedServer server({step::ExpectLine(), step::Send("so far"), step::Hang()});
  // Once what was sent has been read, and the component waits for more.
  std::function<void()> cancelOnceRead = [&] {
    if (v.GetResponse() == "so far" && v.GetWaiting())
      v.Cancel();
    else
      actions.After(1, cancelOnceRead);
  };
  actions.After(1, cancelOnceRead);
  EXPECT_EQ(Query(server, "u"), "so far");
  EXPECT_EQ(t.Lines, (Lines{"OnFingerCall", "OnFingered"}));
  ExpectNoSocketLeft();
}

TEST_F(Exchange, ACancelDuringTheReadWaitEndsEmpty) {
  TScriptedServer server({step::ExpectLine(), step::Hang()});
  // In the first turn of the read wait, once the query has gone out.
  TSocketWatch watch;
  watch.BeforeCall = [&](const std::string& Call) {
    if (Call == ArmingTheReadWait) actions.Post([&] { v.Cancel(); });
  };
  EXPECT_EQ(Query(server, "u"), "");
  EXPECT_EQ(server.Received(), "u\r\n");
  ExpectNoSocketLeft();
}

TEST_F(Exchange, ACancelLeftFromTheConnectionSendsNothing) {
  TScriptedServer server({step::ExpectLine(), step::Send("never read")});
  // Queued ahead of the connection's own notification: on loopback both are
  // dispatched in one turn, the connection wins, and the Cancel stays in force.
  t.InEvent = [&](const std::string& e) {
    if (e == "OnFingerCall") actions.Post([&] { v.Cancel(); });
  };
  EXPECT_EQ(Query(server, "u"), "");
  EXPECT_EQ(t.Lines, (Lines{"OnFingerCall", "OnFingered"}));
  ASSERT_TRUE(PumpUntil([&] { return server.Connections() > 0; }));
  EXPECT_EQ(server.Received(), "");
  ExpectNoSocketLeft();
}

// A peer that closes without a word, its close falling into the wait for
// room or into the wait for the answer: the same whole order, beep and
// OnClose inside the query.
struct TSilentCloseCase {
  const char* Name;
  std::vector<TStep> Steps;
  std::string ClosesBefore;
};

class SilentClose : public Exchange, public ::testing::WithParamInterface<TSilentCloseCase> {};

TEST_P(SilentClose, EndsEmptyWithOnCloseBetweenTheTwoEvents) {
  TScriptedServer server(GetParam().Steps);
  TSocketWatch watch;
  CloseAt(watch, server, GetParam().ClosesBefore);
  EXPECT_EQ(Query(server, "u"), "");
  EXPECT_EQ(t.Lines, (Lines{"OnFingerCall", "beep", "OnClose", "OnFingered"}));
  EXPECT_TRUE(v.GetAbort());
  ExpectNoSocketLeft();
}

INSTANTIATE_TEST_SUITE_P(
    Waits, SilentClose,
    ::testing::Values(TSilentCloseCase{"InTheWriteWait", {step::Await(), step::Close()}, ArmingTheWriteWait},
                      TSilentCloseCase{
                          "InTheReadWait", {step::ExpectLine(), step::Await(), step::Close()}, ArmingTheReadWait}),
    [](const auto& p) { return std::string(p.param.Name); });

// The longest query text that fits the transfer buffer with its line end
// goes out in one send.
TEST_F(Exchange, AQueryTextOf1023BytesGoesOutInOneSend) {
  TScriptedServer server({step::ExpectLine(), step::Send("ok")});
  TSocketWatch watch;
  const std::string user(1023, 'q');
  EXPECT_EQ(Query(server, user), "ok");
  Lines sends;
  for (const std::string& c : watch.Calls)
    if (c.rfind("send ", 0) == 0) sends.push_back(c);
  EXPECT_EQ(sends, (Lines{"send 1025"}));
  EXPECT_EQ(server.Received(), user + "\r\n");
}

TEST_F(Exchange, TwoQueriesInARowEachHaveTheirOwnConnection) {
  TScriptedServer first({step::ExpectLine(), step::Send("first")});
  TScriptedServer second({step::ExpectLine(), step::Close()});
  EXPECT_EQ(Query(first, "a"), "first");
  EXPECT_EQ(Query(second, "b"), "");
  EXPECT_EQ(second.Received(), "b\r\n");
  ExpectNoSocketLeft();
}

// OnFingerCall comes before the text is emptied: its handler still reads the
// last query's response, kept whole (a long one is held in pieces as well).
class EarlierResponse : public Exchange, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(EarlierResponse, IsStillThereInOnFingerCall) {
  const std::string first = Pattern(GetParam());
  TScriptedServer one({step::ExpectLine(), step::Send(first)});
  TScriptedServer two({step::ExpectLine(), step::Send("second")});
  ASSERT_TRUE(Query(one, "a") == first);
  std::string seen = "unset";
  t.InEvent = [&](const std::string& e) {
    if (e == "OnFingerCall") seen = v.GetResponse();
  };
  EXPECT_EQ(Query(two, "b"), "second");
  EXPECT_EQ(seen.size(), first.size());
  EXPECT_TRUE(seen == first);
  EXPECT_EQ(v.GetResponse(), "second");
}

INSTANTIATE_TEST_SUITE_P(Sizes, EarlierResponse, ::testing::Values(std::size_t{5}, std::size_t{3u << 20}),
                         [](const auto& p) { return p.param < 1000 ? std::string("Short") : std::string("InPieces"); });

TEST_F(Exchange, ACloseLeftQueuedByAnEarlierConnectionIsHandledBeforeTheNextAttempt) {
  // This connection's own close falls into the read wait after "fresh", as
  // in a normal query, whatever the machine's load.
  TScriptedServer server({step::ExpectLine(), step::Send("fresh"), step::Await(), step::Close()});
  TSocketWatch watch;
  CloseAt(watch, server, ArmingTheReadWait, 2, &actions);
  PostMessage(v.GetWindowHandle(), 1024, 0, winsock::WSAMAKESELECTREPLY(winsock::FD_CLOSE, 0));
  EXPECT_EQ(Query(server, "u"), "fresh");
  // The earlier close first, then this connection's own.
  EXPECT_EQ(t.Lines, (Lines{"OnFingerCall", "beep", "OnClose", "beep", "OnClose", "OnFingered"}));
}

// A socket's handle comes back for the next socket at once, as on Windows:
// a close left queued for a socket now closed names the socket of the next
// query. It is handled before that query's attempt, as any earlier close is,
// and cuts nothing of it short.
TEST_F(Exchange, AnEarlierCloseThatNamesTheReusedHandleOfTheNextSocketCutsNothingShort) {
  winsock::WSAData data;
  ASSERT_EQ(winsock::WSAStartup(0x0101, &data), 0);
  PostMessage(v.GetWindowHandle(), WM_USER + 1, 0, 0);
  Application->ProcessMessages();
  // Under Wine a socket's handle is one of the system's, and the first
  // message a thread dispatches and the server's thread, starting, take some.
  // The handle that the query's socket will get is found out as late as can
  // be, as the query starts (OnFingerCall, before the queued notifications
  // are delivered): the handle a new socket gets once two in a row agree. A
  // thread of the system's may still take it before the query's socket
  // does; the case is then made again, and the query must come out whole
  // every time.
  winsock::SOCKET earlier = winsock::INVALID_SOCKET;
  bool finding = false;  // the sockets made and closed to find it are no query's
  t.InEvent = [&](const std::string& event) {
    if (event != "OnFingerCall") return;
    finding = true;
    auto madeAndClosed = [] {
      const winsock::SOCKET s = winsock::socket(winsock::AF_INET, winsock::SOCK_STREAM, winsock::IPPROTO_TCP);
      winsock::closesocket(s);
      return s;
    };
    earlier = madeAndClosed();
    for (int i = 0; i < 100; ++i) {
      const winsock::SOCKET again = madeAndClosed();
      if (again == earlier) break;
      earlier = again;
    }
    finding = false;
    PostMessage(v.GetWindowHandle(), 1024, earlier, winsock::WSAMAKESELECTREPLY(winsock::FD_CLOSE, 0));
  };
  bool reused = false;
  for (int attempt = 0; attempt < 5 && !reused; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt + 1));
    TScriptedServer server({step::ExpectLine(), step::Send("fresh"), step::Pause(60), step::Close()});
    TSocketWatch watch;
    std::vector<winsock::SOCKET> closed;
    watch.OnClosed = [&](winsock::SOCKET s) {
      if (!finding) closed.push_back(s);
    };
    t.Lines.clear();
    earlier = winsock::INVALID_SOCKET;
    EXPECT_EQ(Query(server, "u"), "fresh");
    EXPECT_EQ(t.Lines, (Lines{"OnFingerCall", "beep", "OnClose", "beep", "OnClose", "OnFingered"}));
    ASSERT_NE(earlier, winsock::INVALID_SOCKET);
    reused = closed == std::vector<winsock::SOCKET>{earlier};
  }
  ExpectNoSocketLeft();
  winsock::WSACleanup();
  // Our layer hands out the lowest free handle, so the case is made at the
  // first attempt. Wine hands out the handles of one table that the system's
  // own objects share, and a thread of its own may keep taking the one found
  // out: the query came out whole, but no message named its socket.
  if (!reused && UnderWine()) GTEST_SKIP() << "Wine gave the closed handle to an object of its own in every attempt";
  EXPECT_TRUE(reused) << "in no attempt did the query's socket get the closed handle";
}

TEST_F(Exchange, ASecondQueryStartedDuringAWaitIsRefused) {
  TScriptedServer server({step::ExpectLine(), step::Send("one"), step::Pause(100), step::Send(" two")});
  AnsiString nested = "unset";
  actions.After(30, [&] { nested = v.DoFinger("127.0.0.1", "inner"); });
  EXPECT_EQ(Query(server, "outer"), "one two");
  EXPECT_EQ(nested, "");
  EXPECT_EQ(server.Connections(), 1u);
  EXPECT_EQ(server.Received(), "outer\r\n");
  ExpectNoSocketLeft();
}

TEST_F(Exchange, AQueryChainedFromOnFingeredRuns) {
  TScriptedServer server({step::ExpectLine(), step::Send("ok")});
  AnsiString chained = "unset";
  t.InEvent = [&](const std::string& e) {
    if (e != "OnFingered" || chained != "unset") return;
    chained = "";
    chained = v.DoFinger("127.0.0.1", "second");
  };
  EXPECT_EQ(Query(server, "first"), "ok");
  EXPECT_EQ(chained, "ok");
  EXPECT_EQ(server.Received(0), "first\r\n");
  EXPECT_EQ(server.Received(1), "second\r\n");
  Lines events;
  for (const auto& l : t.Lines)
    if (l == "OnFingerCall" || l == "OnFingered") events.push_back(l);
  EXPECT_EQ(events, (Lines{"OnFingerCall", "OnFingered", "OnFingerCall", "OnFingered"}));
  ExpectNoSocketLeft();
}

struct TRefusedNestingCase {
  const char* Name;
  const char* Event;  // the handler that starts the second query
  const char* Host;   // of the first query
  std::size_t Connections;
};

class RefusedNesting : public Exchange, public ::testing::WithParamInterface<TRefusedNestingCase> {};

TEST_P(RefusedNesting, AQueryStartedFromThisHandlerIsRefused) {
  TScriptedServer server({step::ExpectLine(), step::Send("ok")});
  AnsiString nested = "unset";
  t.InEvent = [&](const std::string& e) {
    if (e == GetParam().Event && nested == "unset") nested = v.DoFinger("127.0.0.1", "inner");
  };
  v.SetFingerPort(server.Port());
  v.DoFinger(GetParam().Host, "outer");
  EXPECT_EQ(nested, "");
  if (GetParam().Connections > 0) {
    EXPECT_EQ(server.Received(), "outer\r\n");
  }
  EXPECT_EQ(server.Connections(), GetParam().Connections);
  ExpectNoSocketLeft();
}

INSTANTIATE_TEST_SUITE_P(Handlers, RefusedNesting,
                         ::testing::Values(TRefusedNestingCase{"OnFingerCall", "OnFingerCall", "127.0.0.1", 1},
                                           TRefusedNestingCase{"OnError", "OnError", "", 0}),
                         [](const auto& p) { return std::string(p.param.Name); });

// A peer that streams as fast as it can for ever: the receive loop keeps the
// message loop turning, so a Cancel on a timer ends the read, keeping what had
// been read in order. The timer starts once the first bytes have arrived, so
// that the Cancel falls into the read however long the connection took. Should
// the read go on regardless, the watchdog ends the stream a generous while
// after the Cancel, so that the fault fails the test instead of hanging it.
class EndlessStream : public Exchange, public ::testing::WithParamInterface<unsigned> {};

bool FollowsThePattern(const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s[i] != static_cast<char>('a' + i % 26)) return false;
  return true;
}

TEST_P(EndlessStream, ACancelEndsTheReadKeepingWhatArrived) {
  TScriptedServer server({step::ExpectLine(), step::Stream()});
  std::mutex lock;
  std::condition_variable changed;
  bool cancelled = false;
  bool finished = false;
  bool fired = false;
  std::thread watchdog([&] {
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return cancelled || finished; });
    if (!changed.wait_for(guard, std::chrono::seconds(5), [&] { return finished; })) {
      fired = true;
      server.EndStreams();
    }
  });
  auto note = [&](bool& Flag) {
    {
      std::lock_guard guard(lock);
      Flag = true;
    }
    changed.notify_all();
  };
  std::function<void()> cancelOnceReading = [&] {
    if (v.GetResponse().empty()) {
      actions.After(1, cancelOnceReading);
      return;
    }
    actions.After(GetParam(), [&] {
      v.Cancel();
      note(cancelled);
    });
  };
  actions.After(1, cancelOnceReading);
  const std::string got = Query(server, "u");
  note(finished);
  watchdog.join();
  EXPECT_FALSE(fired) << "the read went on after the Cancel until the stream was ended";
  EXPECT_FALSE(got.empty());
  EXPECT_TRUE(FollowsThePattern(got)) << "the bytes came back out of order or with gaps";
  EXPECT_EQ(t.Lines, (Lines{"OnFingerCall", "OnFingered"}));
  ExpectNoSocketLeft();
}

INSTANTIATE_TEST_SUITE_P(CancelAfter, EndlessStream, ::testing::Values(15u, 30u, 60u),
                         [](const auto& p) { return std::to_string(p.param) + "ms"; });

TEST_F(Exchange, AQueryTooBigForThePeersBuffersGoesOutWholeAfterWaitingForRoom) {
  // The peer reads nothing for a while, through a small receive buffer: the
  // send would block many times over before the line is out.
  const std::string query(8 << 20, 'q');
  TScriptedServer server({step::Pause(300), step::ExpectLine(), step::Send("ok")}, 16384);
  EXPECT_EQ(Query(server, query), "ok");
  const std::string received = server.Received();
  EXPECT_EQ(received.size(), query.size() + 2);
  EXPECT_TRUE(received == query + "\r\n");
  ExpectNoSocketLeft();
}

TEST_F(Exchange, FingerItQueriesWithThePublishedProperties) {
  TScriptedServer server({step::ExpectLine(), step::Send("hi")});
  v.SetFingerHost("127.0.0.1");
  v.SetFingerUser("carol");
  v.SetFingerPort(server.Port());
  EXPECT_EQ(v.FingerIt(), "hi");
  EXPECT_EQ(server.Received(), "carol\r\n");
}

// FingerIt takes the properties once, at its start: handlers that change
// them, in OnFingerCall or while the query waits, change the next query only.
TEST_F(Exchange, FingerItKeepsThePropertiesItStartedWith) {
  TScriptedServer server({step::ExpectLine(), step::Send("hi")});
  v.SetFingerHost("127.0.0.1");
  v.SetFingerUser("carol");
  v.SetFingerPort(server.Port());
  t.InEvent = [&](const std::string& e) {
    if (e != "OnFingerCall") return;
    v.SetFingerUser("mallory");
    actions.Post([&] {
      v.SetFingerHost("0.0.0.0");
      v.SetFingerUser("eve");
    });
  };
  EXPECT_EQ(v.FingerIt(), "hi");
  EXPECT_EQ(server.Received(), "carol\r\n");
  EXPECT_EQ(v.GetFingerUser(), "eve");
}

TEST_F(Exchange, AnExceptionFromAHandlerReachesTheCallerAndTheSocketIsStillClosed) {
  // The peer closes only once the component waits with the answer read, so
  // that OnClose runs inside the query however slowly the machine goes: a
  // close that came with the answer would end the read and be left queued.
  TScriptedServer server({step::ExpectLine(), step::Send("x"), step::Await(), step::Close()});
  std::function<void()> watch = [&] {
    if (v.GetWaiting() && v.GetResponse() == "x")
      server.Release();
    else
      actions.After(1, watch);
  };
  actions.After(1, watch);
  t.InEvent = [&](const std::string& e) {
    if (e == "OnClose") throw std::runtime_error("handler");
  };
  EXPECT_THROW(Query(server, "u"), std::runtime_error);
  ExpectNoSocketLeft();
}

}  // namespace
