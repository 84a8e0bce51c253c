// The client seen while it runs: the answer shown as it arrives on a
// terminal; timeout(1)'s signals; an answer larger than the
// memory the client may take. POSIX only: the child is watched and signalled
// as it runs, and its address space bounded (README, "Hardening").
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "live_client.h"
#include "process.h"
#include "support/scripted_server.h"

using namespace apps_test;
using namespace testkit;

namespace {

// As into a pipe (ClientOutput.ShowsTheAnswerAsItArrives), on a terminal:
// the first part is shown before the server is let go on.
TEST(ClientLive, ShowsTheAnswerAsItArrivesOnATerminal) {
  for (const bool raw : {false, true}) {
    TScriptedServer server(AnswerInTwoParts());
    TLiveClient client(AnswerInTwoPartsQuery(server.Port(), raw), {true});
    const std::string written = AnswerInTwoPartsWritten(raw);
    // The terminal makes each LF a CR LF on its way.
    std::string seen;
    for (const char c : written) seen += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_TRUE(client.AwaitOutput(seen.substr(0, seen.find('\n') + 1))) << raw;
    server.Release();
    const TProcessResult r = client.Collect();
    EXPECT_EQ(r.Status, 0) << raw;
    EXPECT_EQ(r.Err, "") << raw;
    EXPECT_EQ(r.Out, seen) << raw;
  }
}

// timeout(1) signals the program and then the process group it made, so the
// program has two SIGTERM at once; a signal sent to timeout itself is passed
// on the same way, at the moment the test chooses.
TEST(ClientLive, TimeoutKeepsWhatHadArrived) {
  TScriptedServer server({step::ExpectLine(), step::Send("first part\r\nhalf"), step::Hang()});
  std::vector<std::string> args = {
      "/usr/bin/timeout", "60", Tool("vennick"), "-t", "10", "-p", std::to_string(server.Port()), "u@127.0.0.1"};
  TLiveClient timeout(args);
  ASSERT_TRUE(timeout.AwaitOutput("first part\nhalf"));
  kill(timeout.Pid(), SIGTERM);
  const TProcessResult r = timeout.Collect();
  EXPECT_EQ(r.Out, "first part\nhalf\n");
  EXPECT_EQ(r.Err, "vennick: u@127.0.0.1: interrupted\n");
  EXPECT_EQ(r.Status, 143);
}

// The cut line ends before the failure line, which a terminal shows after it.
TEST(ClientLive, AFailureLineAfterACutAnswerStartsALineOfItsOwn) {
  TScriptedServer server({step::ExpectLine(), step::Send("xxxx"), step::Hang()});
  TLiveClient client(Vennick({"-t", "0.5", "-p", std::to_string(server.Port()), "x@127.0.0.1"}), {true});
  const TProcessResult r = client.Collect();
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out, "xxxx\r\n");
  EXPECT_EQ(r.Err, "vennick: x@127.0.0.1: no complete answer within 0.5 seconds\n");
}

// Endless answers in a client that may take little memory: what fitted is
// shown, a line says why it ends there, and the next target is still asked.
TEST(ClientLive, AnAnswerLargerThanMemoryIsShownAsFarAsItFitsAndTheRunGoesOn) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's runtime reserves more address space than any bound leaves";
#else
  const std::string failed = "vennick: u@127.0.0.1: the answer did not fit in memory\n";
  for (const bool raw : {false, true}) {
    // Long enough for a loaded machine: it streams until the client goes.
    TEndlessServer endless(60);
    std::vector<std::string> args = {"--max-size",  "0",          "-p", std::to_string(endless.Port()),
                                     "u@127.0.0.1", "u@127.0.0.1"};
    if (raw) args.insert(args.begin(), "--raw");
    TLiveClient client(Vennick(args), {false, 192ull << 20});
    const TProcessResult r = client.Collect();
    EXPECT_TRUE(r.Exited) << r.Err;
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err, failed + failed);
    EXPECT_GT(r.Out.size(), 2u << 20);
    EXPECT_EQ(r.Out.rfind(raw ? "endless answer\r\n" : "endless answer\n", 0), 0u);
    // The second answer after the first's cut line and a blank line.
    if (!raw) {
      EXPECT_NE(r.Out.find("\n\nendless answer\n"), std::string::npos);
    }
  }
#endif
}

}  // namespace
