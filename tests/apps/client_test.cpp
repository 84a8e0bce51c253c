// The vennick client end to end: the built binary against a scripted
// loopback server, checking the query bytes the server received, what the
// client printed, its standard error lines and its exit status.
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include "output_cases.h"
#include "process.h"
#include "support/backend.h"
#include "support/scripted_server.h"

namespace {

using apps_test::RunProgram;
using apps_test::Tool;
using apps_test::TOutputCase;
using apps_test::Vennick;
using namespace testkit;

// A script that waits for the query line and then sends Bytes. Tests with several targets or
// several runs use one server and rely on the script being played anew for each connection.
std::vector<TStep> Answering(std::string Bytes) { return {step::ExpectLine(), step::Send(std::move(Bytes))}; }

// ---------------------------------------------------------------------------
// Which host is asked and which query line it receives.

struct TQueryCase {
  // Also becomes the generated test's name, so it must be unique in its table and hold only
  // letters, digits and underscores.
  const char* Name;
  std::vector<std::string> Args;  // "PORT" stands for the server's port
  std::string Expected;           // bytes the server received
};

// googletest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of a dump of the struct's bytes.
void PrintTo(const TQueryCase& c, std::ostream* os) { *os << c.Name; }

class ClientQuery : public ::testing::TestWithParam<TQueryCase> {};

// Runs one command line against a fresh server and compares both ends: the bytes the server got,
// and what the user sees. The answer's CR LF comes out as a plain line feed.
TEST_P(ClientQuery, SendsTheQueryLineFingerSends) {
  TScriptedServer server(Answering("hello\r\n"));
  std::vector<std::string> args = GetParam().Args;
  // The port is known only once the server is up, so it is filled in here, on a copy, since
  // GetParam() is const. Only the first PORT in an argument is replaced, which serves the joined
  // forms too: with port 40123, "-lpPORT" becomes "-lp40123".
  for (std::string& a : args)
    if (a.find("PORT") != std::string::npos) a.replace(a.find("PORT"), 4, std::to_string(server.Port()));
  const auto r = RunProgram(Vennick(args));
  EXPECT_EQ(server.Received(0), GetParam().Expected);
  EXPECT_EQ(r.Out, "hello\n");
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Status, 0);
  // One target means one connection; a retry or a second query for the same target would raise the
  // count.
  EXPECT_EQ(server.Connections(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, ClientQuery,
    ::testing::Values(TQueryCase{"User", {"-p", "PORT", "bob@127.0.0.1"}, "bob\r\n"},
                      TQueryCase{"List", {"-p", "PORT", "@127.0.0.1"}, "\r\n"},
                      TQueryCase{"LongList", {"-l", "-p", "PORT", "@127.0.0.1"}, "/W \r\n"},
                      TQueryCase{"LongUser", {"--long", "--port=PORT", "bob@127.0.0.1"}, "/W bob\r\n"},
                      TQueryCase{"OptionsAfterTarget", {"@127.0.0.1", "-lpPORT"}, "/W \r\n"},
                      TQueryCase{"Forwarding", {"-p", "PORT", "bob@far.example@127.0.0.1"}, "bob@far.example\r\n"},
                      TQueryCase{"LongForwarding", {"-l", "-p", "PORT", "@a@127.0.0.1"}, "/W @a\r\n"},
                      TQueryCase{"ShortAndExactChangeNothing", {"-s", "-m", "-p", "PORT", "bob@127.0.0.1"}, "bob\r\n"},
                      TQueryCase{"LongStillWinsOverShort", {"-slmpPORT", "bob@127.0.0.1"}, "/W bob\r\n"},
                      TQueryCase{"HostByName", {"-p", "PORT", "bob@localhost"}, "bob\r\n"},
                      TQueryCase{"BareUserAsksLocalhost", {"--port", "PORT", "bob"}, "bob\r\n"},
                      TQueryCase{"NoTargetListsLocalhost", {"-p", "PORT"}, "\r\n"},
                      TQueryCase{"DashDashEndsOptions", {"-p", "PORT", "--", "-l@127.0.0.1"}, "-l\r\n"},
                      TQueryCase{"LongQueryInOneLine",
                                 {"-p", "PORT", std::string(2000, 'q') + "@127.0.0.1"},
                                 std::string(2000, 'q') + "\r\n"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Targets are asked one after the other in command line order, so the server's connection numbers
// match the argument positions.
TEST(ClientTargets, EachTargetIsItsOwnConnectionInOrder) {
  TScriptedServer server(Answering("answer\r\n"));
  const std::string at = "@127.0.0.1";
  const auto r = RunProgram(Vennick({"-p", std::to_string(server.Port()), "ann" + at, at, "cy" + at}));
  EXPECT_EQ(r.Status, 0);
  // Fatal on a mismatch, because the checks below index connections 0 to 2 and mean nothing if
  // fewer were made.
  ASSERT_EQ(server.Connections(), 3u);
  EXPECT_EQ(server.Received(0), "ann\r\n");
  EXPECT_EQ(server.Received(1), "\r\n");
  EXPECT_EQ(server.Received(2), "cy\r\n");
  // finger(1) separates the answers of several targets with a blank line.
  EXPECT_EQ(r.Out, "answer\n\nanswer\n\nanswer\n");
}

// ---------------------------------------------------------------------------
// What reaches the terminal for a given response.

class ClientOutput : public ::testing::TestWithParam<TOutputCase> {};

// The default output path: the response passes through the client's filter, and the table says
// what must be left of it on standard output.
TEST_P(ClientOutput, MakesTheResponseSafeForTheTerminal) {
  TScriptedServer server(Answering(GetParam().Response));
  const auto r = RunProgram(Vennick({"-p", std::to_string(server.Port()), "u@127.0.0.1"}));
  EXPECT_EQ(r.Out, GetParam().Printed);
  EXPECT_EQ(r.Status, 0);
}

// The same responses with --raw, where the output must equal the response byte for byte, including
// the carriage returns that the default path drops from line ends.
TEST_P(ClientOutput, RawWritesTheBytesAsReceived) {
  TScriptedServer server(Answering(GetParam().Response));
  const auto r = RunProgram(Vennick({"--raw", "-p", std::to_string(server.Port()), "u@127.0.0.1"}));
  EXPECT_EQ(r.Out, GetParam().Response);
  EXPECT_EQ(r.Status, 0);
}

// An instantiation applies to every TEST_P of its fixture, so each entry of the table runs twice,
// once filtered and once raw. An entry therefore needs a Printed text that holds for the filtered
// run only.
INSTANTIATE_TEST_SUITE_P(Responses, ClientOutput, ::testing::ValuesIn(apps_test::OutputCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A fixture of its own, since the cases of ClientOutput would otherwise also run under this
// locale, and these would also run without it.
class ClientUtf8Output : public ::testing::TestWithParam<TOutputCase> {};

TEST_P(ClientUtf8Output, KeepsPrintableCharactersAndShowsTheRest) {
  TScriptedServer server(Answering(GetParam().Response));
  // LC_ALL takes precedence over LANG and the other LC_ variables, so the result does not depend
  // on the locale the tests are started in.
  const auto r = RunProgram(Vennick({"-p", std::to_string(server.Port()), "u@127.0.0.1"}), {{"LC_ALL=C.UTF-8"}});
  EXPECT_EQ(r.Out, GetParam().Printed);
  EXPECT_EQ(r.Status, 0);
}

INSTANTIATE_TEST_SUITE_P(Responses, ClientUtf8Output, ::testing::ValuesIn(apps_test::Utf8OutputCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The parameterized tests are registered as Responses/ClientOutput, so this plain test under the
// same name makes a suite of its own and does not clash with them.
TEST(ClientOutput, ResponseInPiecesIsPrintedWhole) {
  // The pause makes it likely that the two pieces arrive in separate reads. The cut falls inside a
  // line, so a client that ended a line after each piece would print two lines instead of one.
  TScriptedServer server({step::ExpectLine(), step::Send("first "), step::Pause(200), step::Send("second\r\n")});
  const auto r = RunProgram(Vennick({"-p", std::to_string(server.Port()), "u@127.0.0.1"}));
  EXPECT_EQ(r.Out, "first second\n");
  EXPECT_EQ(r.Status, 0);
}

// The server sends the first part and waits for the test, which lets it go
// on only once the client has shown that part: a client that holds the
// answer back until the end shows nothing until its time limit.
TEST(ClientOutput, ShowsTheAnswerAsItArrives) {
  for (const bool raw : {false, true}) {
    TScriptedServer server(apps_test::AnswerInTwoParts());
    const std::string first = raw ? "first line\r\n" : "first line\n";
    std::atomic<bool> shown{false};
    apps_test::TRunOptions options;
    options.OnOut = [&](const std::string& Out) {
      if (!shown && Out.find(first) != std::string::npos) {
        shown = true;
        server.Release();
      }
    };
    const auto r = RunProgram(apps_test::AnswerInTwoPartsQuery(server.Port(), raw), options);
    EXPECT_TRUE(shown) << raw;
    EXPECT_EQ(r.Status, 0) << raw;
    EXPECT_EQ(r.Err, "") << raw;
    EXPECT_EQ(r.Out, apps_test::AnswerInTwoPartsWritten(raw));
  }
}

// ---------------------------------------------------------------------------
// Standard output that takes nothing: one line, status 1, no further queries.

TEST(ClientWriteError, AFullOrClosedOutputFailsTheRunOnce) {
  using TStdout = apps_test::TRunOptions::TStdout;
  // Each kind of unusable output is paired with the system's error text for it, which the client
  // must repeat at the end of its own line.
  struct {
    TStdout Stdout;
    const char* Reason;
  } const cases[] = {{TStdout::DevFull, "No space left on device"}, {TStdout::Closed, "Bad file descriptor"}};
  for (const auto& c : cases) {
    // A non-empty string is the reason why this platform cannot provide such an output. The case
    // is then noted in the log and passed over, so that the other one is still checked.
    if (const std::string why = apps_test::CannotGive(c.Stdout); !why.empty()) {
      std::cout << "[   NOTE   ] not checked: " << c.Reason << ": " << why << "\n";
      continue;
    }
    TScriptedServer server(Answering("answer\r\n"));
    // Two targets are given so that stopping early can be seen: the write of the first answer
    // fails, and the second host must not be asked any more.
    const auto r =
        RunProgram(Vennick({"-p", std::to_string(server.Port()), "a@127.0.0.1", "b@127.0.0.1"}), {{}, c.Stdout});
    EXPECT_EQ(r.Status, 1) << c.Reason;
    // Comparing the whole of standard error also proves that the message comes once, not once per
    // write or per target.
    EXPECT_EQ(r.Err, std::string("vennick: cannot write to standard output: ") + c.Reason + "\n");
    // This has to be checked before the raw run below, which makes another connection to the same
    // server.
    EXPECT_EQ(server.Connections(), 1u) << c.Reason;
    EXPECT_EQ(RunProgram(Vennick({"--raw", "-p", std::to_string(server.Port()), "a@127.0.0.1"}), {{}, c.Stdout}).Err,
              std::string("vennick: cannot write to standard output: ") + c.Reason + "\n");
  }
  // What follows needs only the full device, so the test ends here, with the results so far, where
  // that cannot be given.
  if (!apps_test::CannotGive(TStdout::DevFull).empty()) return;
  // Help asks no server, yet its text goes to the same output: a failed write must turn its usual
  // status 0 into 1.
  const auto help = RunProgram(Vennick({"--help"}), {{}, TStdout::DevFull});
  EXPECT_EQ(help.Status, 1);
  EXPECT_EQ(help.Err, "vennick: cannot write to standard output: No space left on device\n");
}

// ---------------------------------------------------------------------------
// The size limit.

TEST(ClientSizeLimit, PrintsWhatArrivedUpToTheLimitThenNamesHostAndLimit) {
  TScriptedServer server(Answering(std::string(1024, 'a') + std::string(4000, 'b')));
  const std::string port = std::to_string(server.Port());
  for (const char* raw : {"--raw", "--long"}) {
    const auto r = RunProgram(Vennick({raw, "--max-size", "1K", "-p", port, "bob@127.0.0.1"}));
    EXPECT_EQ(r.Status, 1) << raw;
    // Shown, the cut line is ended before the failure line; raw, the bytes
    // are the server's and no other.
    EXPECT_EQ(r.Out, std::string(1024, 'a') + (raw == std::string("--raw") ? "" : "\n")) << raw;
    EXPECT_EQ(r.Err, "vennick: bob@127.0.0.1: answer cut at the size limit of 1024 bytes\n") << raw;
  }
  // An answer of exactly the limit is whole.
  const auto exact = RunProgram(Vennick({"--max-size=5024", "-p", port, "bob@127.0.0.1"}));
  EXPECT_EQ(exact.Status, 0);
  EXPECT_EQ(exact.Out.size(), 5024u);
  EXPECT_EQ(exact.Err, "");
}

TEST(ClientSizeLimit, SixteenMebibytesUnlessToldOtherwise) {
  // 16 * 1024 * 1024 = 16777216, the number the message below must show.
  constexpr std::size_t Default = 16 * 1024 * 1024;
  // One byte over the default is the shortest answer that is cut, so a limit that is off by one in
  // either direction shows in the sizes below.
  TScriptedServer server(Answering(std::string(Default + 1, 'x')));
  const std::string port = std::to_string(server.Port());
  // Raw output keeps the count exact, since the filter could change the number of bytes.
  auto r = RunProgram(Vennick({"--raw", "-p", port, "bob@127.0.0.1"}));
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out.size(), Default);
  EXPECT_EQ(r.Err, "vennick: bob@127.0.0.1: answer cut at the size limit of 16777216 bytes\n");
  // Zero means no limit, not a limit of zero bytes: all 16777217 bytes must come through.
  r = RunProgram(Vennick({"--raw", "--max-size", "0", "-p", port, "bob@127.0.0.1"}));
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out.size(), Default + 1);
  // An explicit limit can also raise the default, not just lower it; the same answer fits below 1G
  // and succeeds.
  r = RunProgram(Vennick({"--raw", "--max-size", "1G", "-p", port, "bob@127.0.0.1"}));
  EXPECT_EQ(r.Status, 0);
}

// Both limits act on a peer that never stops sending: the component turns
// the message loop while it reads, so the client's timer gets its turn.
TEST(ClientSizeLimit, EndsAnAnswerWithoutEnd) {
  // The time limit is switched off with -t 0 in this run, so the size limit alone can end it. If
  // that failed, the test would not come to an end by itself.
  apps_test::TEndlessServer server;
  const auto r =
      RunProgram(Vennick({"--raw", "-t", "0", "--max-size", "1M", "-p", std::to_string(server.Port()), "u@127.0.0.1"}));
  EXPECT_EQ(r.Status, 1);
  // Exactly 1M is written even though more data keeps arriving, so the surplus of the last read
  // has to be dropped.
  EXPECT_EQ(r.Out.size(), 1024u * 1024u);
  EXPECT_EQ(r.Err, "vennick: u@127.0.0.1: answer cut at the size limit of 1048576 bytes\n");
}

// Data keeps flowing for the whole second, so this also shows that the limit bounds the entire
// answer and is not restarted by each piece that arrives.
TEST(ClientFailure, TimeLimitEndsAnAnswerWithoutEnd) {
  apps_test::TEndlessServer server;
  // A size limit far above what a second brings, so that the time limit is
  // what ends the query; what a second brings is not kept here.
  const auto r =
      RunProgram(Vennick({"--raw", "-t", "1", "--max-size", "4G", "-p", std::to_string(server.Port()), "u@127.0.0.1"}),
                 {{}, apps_test::TRunOptions::TStdout::DevNull});
  EXPECT_EQ(r.Status, 1);
  // The unit is singular for exactly 1; other values, such as 0.5, take "seconds".
  EXPECT_EQ(r.Err, "vennick: u@127.0.0.1: no complete answer within 1 second\n");
}

// ---------------------------------------------------------------------------
// Failures: the component's boxes as stderr lines, then one line of the
// client's naming the target and what happened; the time limit, statuses.

TEST(ClientFailure, RefusedConnectionPrintsTheBoxThenNamesTheTarget) {
  // Nothing listens on this port, so the system refuses at once. Error 10061 is WSAECONNREFUSED,
  // the Winsock number for that.
  const auto r = RunProgram(Vennick({"-p", std::to_string(UnusedPort()), "bob@127.0.0.1"}));
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err,
            "ERROR 10061 while connecting [CONNECT].\n"
            "vennick: bob@127.0.0.1: connection refused (error 10061)\n");
  // A bare user is named with the host that was asked for it.
  EXPECT_EQ(RunProgram(Vennick({"-p", std::to_string(UnusedPort()), "bob"})).Err,
            "ERROR 10061 while connecting [CONNECT].\n"
            "vennick: bob@localhost: connection refused (error 10061)\n");
}

TEST(ClientFailure, AnUnknownHostIsSaidSo) {
  // .invalid is never a name (RFC 2606): the lookup fails, the component is
  // left with the address 0.0.0.0, and its connection to it fails. The
  // client's resolver knows localhost alone, so that no name server is asked.
  if (const std::string why = testkit::CannotGiveHostsFile(); !why.empty()) GTEST_SKIP() << why;
  apps_test::TRunOptions ownResolver;
  ownResolver.Hosts = "127.0.0.1 localhost\n";
  const auto r = RunProgram(Vennick({"ada@nonexistent.invalid"}), ownResolver);
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err,
            ">ERROR 10049 : socket not connected.\n"
            "vennick: ada@nonexistent.invalid: unknown host (no address found; error 10049)\n");
  // Given as that address, the same failure is not taken for a lookup's.
  EXPECT_EQ(RunProgram(Vennick({"ada@0.0.0.0"})).Err,
            ">ERROR 10049 : socket not connected.\n"
            "vennick: ada@0.0.0.0: cannot connect: address not available (error 10049)\n");
  // Digits and dots that are no address would be names, and no name is all
  // digits: no lookup is made, and none could find them.
  for (const char* host : {"999.1.1.1", "127.0.0.1.", "1.2.3.4.5"}) {
    const auto numbers = RunProgram(Vennick({std::string("x@") + host}));
    EXPECT_EQ(numbers.Status, 1) << host;
    EXPECT_EQ(numbers.Err,
              std::string("vennick: x@") + host + ": unknown host (no address, and no name is all digits)\n");
  }
}

// The literals cover the bare, the bracketed and the zoned form, placed before and after a good
// target to show that none of them stops the run.
TEST(ClientFailure, AnIPv6AddressIsRefusedWithoutALookup) {
  TScriptedServer server(Answering("here\r\n"));
  const std::string port = std::to_string(server.Port());
  // The good targets around them are still asked; a lookup of these would
  // have shown the component's box.
  const auto r = RunProgram(Vennick({"-p", port, "@::1", "a@127.0.0.1", "ada@[::1]", "@fe80::1%lo"}));
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(server.Connections(), 1u);
  EXPECT_EQ(r.Err,
            "vennick: @::1: IPv6 is not supported (the component speaks IPv4)\n"
            "vennick: ada@[::1]: IPv6 is not supported (the component speaks IPv4)\n"
            "vennick: @fe80::1%lo: IPv6 is not supported (the component speaks IPv4)\n");
}

// Under Wine the client's wsock32 reports a reset as a graceful close
// (WineProbe.AResetIsReportedAsAGracefulClose): no box, no beep.
constexpr const char* WineReset =
    "Wine reports a reset as a graceful close (WineProbe.AResetIsReportedAsAGracefulClose)";

TEST(ClientFailure, ResetByThePeerPrintsTheBoxAndFails) {
  // The expected box and error number depend on the reset being reported as such, so there is
  // nothing to compare where it looks like an ordinary close.
  if (UnderWine()) GTEST_SKIP() << WineReset;
  // The server takes the query line first, so the reset hits a client that is already connected
  // and waiting for the answer.
  TScriptedServer server({step::ExpectLine(), step::Reset()});
  const auto r = RunProgram(Vennick({"-p", std::to_string(server.Port()), "bob@127.0.0.1"}));
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err,
            "ERROR 10054 while closing.\n"
            "vennick: bob@127.0.0.1: connection reset by the peer (error 10054)\n");
}

TEST(ClientFailure, OneFailedTargetFailsTheRunButTheOthersStillRun) {
  TScriptedServer server(Answering("here\r\n"));
  const std::string good = "a@127.0.0.1";
  const std::string port = std::to_string(server.Port());
  // The port is the same for every target; 127.0.0.2 is loopback too, but the
  // server listens on 127.0.0.1 only, so that target is refused.
  const auto r = RunProgram(Vennick({"-p", port, good, "b@127.0.0.2", good}));
  EXPECT_EQ(r.Status, 1);
  // Both good targets were served, the second of them after the failure; the refused one never
  // reached this server.
  EXPECT_EQ(server.Connections(), 2u);
  // A blank line goes before every target but the first, whether or not that target printed
  // anything: "here\n", then "\n" for the failed one with its empty answer, then "\n" and "here\n"
  // for the last.
  EXPECT_EQ(r.Out, "here\n\n\nhere\n");
  // Which of the three failed.
  EXPECT_EQ(r.Err,
            "ERROR 10061 while connecting [CONNECT].\n"
            "vennick: b@127.0.0.2: connection refused (error 10061)\n");
}

TEST(ClientFailure, TimeLimitPrintsWhatArrivedThenNamesHostAndLimit) {
  // The hang keeps the connection open after a complete line, so the client cannot take the line
  // end for the end of the answer; only the limit ends the query.
  TScriptedServer server({step::ExpectLine(), step::Send("partial\r\n"), step::Hang()});
  // Given as 0.50 and reported as 0.5: the message shows the number that was read, not the text
  // from the command line.
  const auto r = RunProgram(Vennick({"-t", "0.50", "-p", std::to_string(server.Port()), "bob@127.0.0.1"}));
  EXPECT_EQ(r.Status, 1);
  // What arrived before the limit is still printed, and it goes to standard output, apart from the
  // message.
  EXPECT_EQ(r.Out, "partial\n");
  EXPECT_EQ(r.Err, "vennick: bob@127.0.0.1: no complete answer within 0.5 seconds\n");
  EXPECT_EQ(server.Received(0), "bob\r\n");
}

TEST(ClientFailure, ALimitFinerThanTheClockStillLimits) {
  // Far below a millisecond, and past the finest step the limit is read to:
  // it must round up to the clock's first tick, not down to no limit at all.
  TScriptedServer server({step::ExpectLine(), step::Hang()});
  // The message names the limit as it was asked for, 1e-11, and not the longer one that the clock
  // made of it.
  const auto r = RunProgram(Vennick({"-t", ".00000000001", "-p", std::to_string(server.Port()), "x@127.0.0.1"}));
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "vennick: x@127.0.0.1: no complete answer within 1e-11 seconds\n");
}

TEST(ClientFailure, TimeLimitAppliesToEachTargetOnItsOwn) {
  // This server never answers, so the limit also has to work before the first byte. The option is
  // joined to its value, -t1, unlike in the runs below.
  TScriptedServer silent({step::ExpectLine(), step::Hang()});
  auto r = RunProgram(Vennick({"-t1", "-p", std::to_string(silent.Port()), "x@127.0.0.1"}));
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "vennick: x@127.0.0.1: no complete answer within 1 second\n");
  // Two answers that each come well within the limit, though not both
  // together: the limit restarts with every target.
  TScriptedServer slow({step::ExpectLine(), step::Pause(700), step::Send("ok\r\n")});
  r = RunProgram(Vennick({"-t", "1", "-p", std::to_string(slow.Port()), "y@127.0.0.1", "z@127.0.0.1"}));
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, "ok\n\nok\n");
  EXPECT_EQ(r.Err, "");
}

TEST(ClientFailure, NoLimitWaitsForTheSlowAnswer) {
  TScriptedServer server({step::ExpectLine(), step::Pause(300), step::Send("late\r\n")});
  // As a time limit, 0 means none at all; read as zero seconds it would end the query before the
  // answer, which comes after a pause.
  const auto r = RunProgram(Vennick({"-t", "0", "-p", std::to_string(server.Port()), "u@127.0.0.1"}));
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, "late\n");
}

// The same failure is produced twice, with standard error first as a pipe and then as a terminal,
// and only the second may contain the BEL character.
TEST(ClientBeep, SoundsOnlyOnATerminal) {
  if (UnderWine()) GTEST_SKIP() << WineReset;
  // A reset makes the component show its box, then beep.
  TScriptedServer server({step::ExpectLine(), step::Reset()});
  const std::string port = std::to_string(server.Port());
  const auto piped = RunProgram(Vennick({"-p", port, "u@127.0.0.1"}));
  // Kept without its line end, because the pipe and the terminal deliver different ones.
  const std::string line = "vennick: u@127.0.0.1: connection reset by the peer (error 10054)";
  EXPECT_EQ(piped.Err, "ERROR 10054 while closing.\n" + line + "\n");
  // Placed after the piped run, so that the silent half is checked even where no terminal can be
  // had.
  if (const std::string why = CannotGive(TSink::Terminal); !why.empty()) GTEST_SKIP() << why;
  const auto tty = apps_test::RunWithTerminalStderr(Vennick({"-p", port, "u@127.0.0.1"}));
  // The beep changes nothing about the outcome: the reset is still a failure with status 1.
  EXPECT_EQ(tty.Status, 1);
  // The terminal turns the line end into CR LF; the BEL follows the box.
  EXPECT_EQ(tty.Err, "ERROR 10054 while closing.\r\n\a" + line + "\r\n");
}

// ---------------------------------------------------------------------------
// Usage errors: status 2, a clear line, and no connection at all.

struct TUsageCase {
  const char* Name;
  std::vector<std::string> Args;
  // Only the first line of standard error, with its line feed. The hint that follows is the same
  // for all cases and is checked separately.
  std::string FirstLine;
};

void PrintTo(const TUsageCase& c, std::ostream* os) { *os << c.Name; }

class ClientUsage : public ::testing::TestWithParam<TUsageCase> {};

// Each case holds one bad argument, and a good target is appended after it, so the refusal must
// come from that argument and not from a missing target.
TEST_P(ClientUsage, RefusesWithStatusTwoBeforeAnyQuery) {
  TScriptedServer server(Answering("never\r\n"));
  std::vector<std::string> args = GetParam().Args;
  // Every case names the server, so that a query that slipped through shows.
  args.push_back("ok@127.0.0.1");
  const auto r = RunProgram(Vennick(args));
  EXPECT_EQ(r.Status, 2);
  EXPECT_EQ(r.Out, "");
  // Adding 1 keeps the line feed in the compared text. If there is none, npos + 1 wraps to 0, the
  // substring is empty and the comparison fails, as it should.
  EXPECT_EQ(r.Err.substr(0, r.Err.find('\n') + 1), GetParam().FirstLine);
  EXPECT_NE(r.Err.find("Try 'vennick --help'"), std::string::npos);
  EXPECT_EQ(server.Connections(), 0u);
}

// The numeric cases sit just outside their ranges, such as ports 0 and 65536 around 1 to 65535.
// Control characters are echoed in caret form, CR as ^M and ESC as ^[, so an argument cannot act
// on the terminal through the message. 17179869184G is 2^34 * 2^30 = 2^64 bytes, which would wrap
// to 0, the value for no limit, if multiplied unchecked in 64 bits.
INSTANTIATE_TEST_SUITE_P(
    Errors, ClientUsage,
    ::testing::Values(
        TUsageCase{"UnknownShort", {"-x"}, "vennick: unknown option '-x'\n"},
        TUsageCase{"UnknownLong", {"--verbose"}, "vennick: unknown option '--verbose'\n"},
        TUsageCase{"FlagWithValue", {"--raw=yes"}, "vennick: option '--raw' takes no value\n"},
        TUsageCase{"PortZero", {"-p", "0"}, "vennick: bad port '0' (expected a number from 1 to 65535)\n"},
        TUsageCase{"PortTooBig", {"-p", "65536"}, "vennick: bad port '65536' (expected a number from 1 to 65535)\n"},
        TUsageCase{"PortNotANumber", {"--port=79x"}, "vennick: bad port '79x' (expected a number from 1 to 65535)\n"},
        TUsageCase{"PortNegative", {"-p", "-1"}, "vennick: bad port '-1' (expected a number from 1 to 65535)\n"},
        TUsageCase{
            "TimeoutNegative", {"-t", "-1"}, "vennick: bad time limit '-1' (expected seconds from 0 to 2147483)\n"},
        TUsageCase{
            "TimeoutNotANumber", {"-t", "nan"}, "vennick: bad time limit 'nan' (expected seconds from 0 to 2147483)\n"},
        TUsageCase{"TimeoutAboveTheMost",
                   {"-t", "2147483.001"},
                   "vennick: bad time limit '2147483.001' (expected seconds from 0 to 2147483)\n"},
        TUsageCase{"TimeoutTwoPoints",
                   {"--timeout=1.2.3"},
                   "vennick: bad time limit '1.2.3' (expected seconds from 0 to 2147483)\n"},
        TUsageCase{"TimeoutPointOnly", {"-t."}, "vennick: bad time limit '.' (expected seconds from 0 to 2147483)\n"},
        TUsageCase{
            "TimeoutExponent", {"-t", "1e3"}, "vennick: bad time limit '1e3' (expected seconds from 0 to 2147483)\n"},
        TUsageCase{"QueryWithLf",
                   {"a\nb@127.0.0.1"},
                   "vennick: the query in 'a^Jb@127.0.0.1' holds a line break or NUL; a query is one line\n"},
        TUsageCase{"QueryWithCr",
                   {"a\rb@127.0.0.1"},
                   "vennick: the query in 'a^Mb@127.0.0.1' holds a line break or NUL; a query is one line\n"},
        TUsageCase{"EmptyHost", {"bob@"}, "vennick: no host name in 'bob@'\n"},
        TUsageCase{"HostWithSpace",
                   {"ada@127.0.0.1 junk"},
                   "vennick: the host in 'ada@127.0.0.1 junk' holds white space or a control character\n"},
        TUsageCase{"HostWithTab",
                   {"ada@127.0.0.1\tjunk"},
                   "vennick: the host in 'ada@127.0.0.1^Ijunk' holds white space or a control character\n"},
        TUsageCase{"HostWithLineBreak",
                   {"@127.0.0.1\r\n"},
                   "vennick: the host in '@127.0.0.1^M^J' holds white space or a control character\n"},
        TUsageCase{"HostWithEscape",
                   {"@\x1b]0;x\a127.0.0.1\x7f"},
                   "vennick: the host in '@^[]0;x^G127.0.0.1^?' holds white space or a control character\n"},
        TUsageCase{"OptionWithEscape", {"--\x1b[2J"}, "vennick: unknown option '--^[[2J'\n"},
        TUsageCase{"OptionValueWithEscape",
                   {"-p", "7\x1b[2J"},
                   "vennick: bad port '7^[[2J' (expected a number from 1 to 65535)\n"},
        TUsageCase{"SizeBadSuffix",
                   {"--max-size", "10X"},
                   "vennick: bad size '10X' (expected bytes, or a number with K, M or G; 0: no limit)\n"},
        TUsageCase{"SizeNegative",
                   {"--max-size=-1"},
                   "vennick: bad size '-1' (expected bytes, or a number with K, M or G; 0: no limit)\n"},
        TUsageCase{"SizeSuffixOnly",
                   {"--max-size=K"},
                   "vennick: bad size 'K' (expected bytes, or a number with K, M or G; 0: no limit)\n"},
        TUsageCase{"SizeTooBig",
                   {"--max-size", "17179869184G"},
                   "vennick: bad size '17179869184G' (expected bytes, or a number with K, M or G; 0: no limit)\n"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Kept out of the table because that test appends a target, which -p would then take as its value.
// Here the option has to be the last argument.
TEST(ClientUsage, MissingOptionValue) {
  const auto r = RunProgram(Vennick({"@127.0.0.1", "-p"}));
  EXPECT_EQ(r.Status, 2);
  EXPECT_EQ(r.Err.substr(0, r.Err.find('\n') + 1), "vennick: option '-p' needs a value\n");
}

TEST(ClientUsage, HelpAndVersionSucceedWithoutQuerying) {
  const auto help = RunProgram(Vennick({"--help"}));
  EXPECT_EQ(help.Status, 0);
  // rfind with position 0 can match only at the very start, so this is a prefix test and the rest
  // of the help text may change freely.
  EXPECT_EQ(help.Out.rfind("Usage: vennick [options] [TARGET...]\n", 0), 0u);
  EXPECT_EQ(RunProgram(Vennick({"-h"})).Out, help.Out);
  const auto version = RunProgram(Vennick({"--version"}));
  EXPECT_EQ(version.Status, 0);
  // The number after the name is left open, so a new release does not break the test.
  EXPECT_EQ(version.Out.rfind("vennick ", 0), 0u);
}

}  // namespace
