// The Finger exchange end to end against a scripted loopback server: the query
// line byte for byte, the response however it arrives, the waits that are cut
// short, and the order of events.
#include <gtest/gtest.h>

#include "platform/forms.h"
#include "support/backend.h"
#include "support/helpers.h"
#include "support/scripted_server.h"
#include "support/transcript.h"
#include "vennick/vennick.h"

using namespace testkit;
using Lines = std::vector<std::string>;

namespace {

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
        // A chunk's text ends before its first zero byte; later chunks still count.
        TResponseCase{"ZeroByteEndsItsChunk",
                      {step::ExpectLine(), step::Send(std::string("abc\0def", 7)), step::Pause(60), step::Send("ghi")},
                      "abcghi"},
        // A peer that answers before it has read the query, and closes.
        TResponseCase{"AnswersBeforeReading", {step::Send("early"), step::Close()}, "early"}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST_F(Exchange, ANormalQueryFiresItsEventsAroundTheClose) {
  TScriptedServer server({step::ExpectLine(), step::Send("ok"), step::Pause(60), step::Close()});
  EXPECT_EQ(Query(server, "u"), "ok");
  EXPECT_EQ(t.Lines, (Lines{"OnFingerCall", "beep", "OnClose", "OnFingered"}));
  EXPECT_EQ(v.GetResponse(), "ok");
}

TEST_F(Exchange, AResetAfterTheAnswerKeepsWhatHadArrived) {
  if (UnderWine())
    GTEST_SKIP() << "Wine reports a reset as a graceful close (WineProbe.AResetIsReportedAsAGracefulClose)";
  TScriptedServer server({step::ExpectLine(), step::Send("partial"), step::Pause(60), step::Reset()});
  EXPECT_EQ(Query(server, "u"), "partial");
  EXPECT_EQ(t.Lines, (Lines{"OnFingerCall", "box ERROR 10054 while closing.", "beep", "OnClose", "OnFingered"}));
  ExpectNoSocketLeft();
}

TEST_F(Exchange, AServerThatNeverClosesIsEndedByCancelWithWhatHadArrived) {
  TScriptedServer server({step::ExpectLine(), step::Send("so far"), step::Hang()});
  actions.After(150, [&] { v.Cancel(); });
  EXPECT_EQ(Query(server, "u"), "so far");
  EXPECT_EQ(t.Lines, (Lines{"OnFingerCall", "OnFingered"}));
  ExpectNoSocketLeft();
}

TEST_F(Exchange, ACancelDuringTheReadWaitEndsEmpty) {
  TScriptedServer server({step::ExpectLine(), step::Hang()});
  actions.After(50, [&] { v.Cancel(); });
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
  if (server.Connections() > 0) {
    EXPECT_EQ(server.Received(), "");
  }
  ExpectNoSocketLeft();
}

TEST_F(Exchange, TwoQueriesInARowEachHaveTheirOwnConnection) {
  TScriptedServer first({step::ExpectLine(), step::Send("first")});
  TScriptedServer second({step::ExpectLine(), step::Close()});
  EXPECT_EQ(Query(first, "a"), "first");
  EXPECT_EQ(Query(second, "b"), "");
  EXPECT_EQ(second.Received(), "b\r\n");
  ExpectNoSocketLeft();
}

TEST_F(Exchange, ACloseLeftQueuedByAnEarlierConnectionIsHandledBeforeTheNextAttempt) {
  TScriptedServer server({step::ExpectLine(), step::Send("fresh"), step::Pause(60), step::Close()});
  PostMessage(v.GetWindowHandle(), 1024, 0, winsock::WSAMAKESELECTREPLY(winsock::FD_CLOSE, 0));
  EXPECT_EQ(Query(server, "u"), "fresh");
  // The earlier close first, then this connection's own.
  EXPECT_EQ(t.Lines, (Lines{"OnFingerCall", "beep", "OnClose", "beep", "OnClose", "OnFingered"}));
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

TEST_F(Exchange, FingerItQueriesWithThePublishedProperties) {
  TScriptedServer server({step::ExpectLine(), step::Send("hi")});
  v.SetFingerHost("127.0.0.1");
  v.SetFingerUser("carol");
  v.SetFingerPort(server.Port());
  EXPECT_EQ(v.FingerIt(), "hi");
  EXPECT_EQ(server.Received(), "carol\r\n");
}

TEST_F(Exchange, AnExceptionFromAHandlerReachesTheCallerAndTheSocketIsStillClosed) {
  TScriptedServer server({step::ExpectLine(), step::Send("x"), step::Pause(60), step::Close()});
  t.InEvent = [&](const std::string& e) {
    if (e == "OnClose") throw std::runtime_error("handler");
  };
  EXPECT_THROW(Query(server, "u"), std::runtime_error);
  ExpectNoSocketLeft();
}

}  // namespace
