// The client interrupted by the user while an answer is slow: it keeps what
// arrived. POSIX only: a signal is sent to a process there; Windows' console
// events reach only the processes of one console, which a test under Wine
// cannot share with the client.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "process.h"
#include "support/posix_process.h"
#include "support/scripted_server.h"

using namespace apps_test;
using namespace testkit;

namespace {

// The client asking the server, its output on pipes that are not read until
// Collect.
class TClient {
 public:
  explicit TClient(std::uint16_t Port) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const std::vector<std::string> args = {Tool("vennick"), "-p", std::to_string(Port), "u@127.0.0.1"};
    std::vector<char*> argv = posix_process::Argv(args);
    FPid = fork();
    if (FPid == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    FOut = out[0];
    FErr = err[0];
  }
  void Signal(int Number) const { kill(FPid, Number); }
  TProcessResult Collect() { return posix_process::Collect(FPid, FOut, FErr); }
  // Sends signal Number again and again until the client has ended, waiting
  // between sends for its end: a repeat that the client takes for the one
  // before, sent twice, changes nothing, and the first it takes for a request
  // of its own ends it. False when it has not ended after a thousand.
  bool SignalUntilEnded(int Number) const {
    const int ends = static_cast<int>(syscall(SYS_pidfd_open, FPid, 0));
    if (ends < 0) return false;
    bool ended = false;
    for (int i = 0; i < 1000 && !ended; ++i) {
      Signal(Number);
      pollfd p{ends, POLLIN, 0};
      ended = poll(&p, 1, 10) == 1;
    }
    close(ends);
    return ended;
  }
  // Waits until the client has filled its standard output, so that it is
  // blocked writing there; false after ten seconds.
  bool AwaitStdoutFull() const {
    const int capacity = fcntl(FOut, F_GETPIPE_SZ);
    for (int i = 0; i < 10000; ++i) {
      int queued = 0;
      if (ioctl(FOut, FIONREAD, &queued) == 0 && queued >= capacity) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

 private:
  pid_t FPid = -1;
  int FOut = -1, FErr = -1;
};

// Until the server has sent the start of the answer (the first Steps steps of
// its script) and the client has read every byte of it.
void AwaitTheAnswersStart(TScriptedServer& Server, std::size_t Steps = 2) {
  ASSERT_TRUE(Server.WaitUntilStepsDone(Steps));
  ASSERT_TRUE(posix_process::AwaitAllRead(Server.Port()));
}

TEST(ClientInterrupt, TheFirstSignalPrintsWhatArrivedFilteredAndSaysSo) {
  const struct {
    int Signal;
    int Status;
  } cases[] = {{SIGINT, 130}, {SIGTERM, 143}};
  for (const auto& c : cases) {
    TScriptedServer server({step::ExpectLine(), step::Send("first part\r\n\x1b[2J"), step::Hang()});
    TClient client(server.Port());
    AwaitTheAnswersStart(server);
    client.Signal(c.Signal);
    const TProcessResult r = client.Collect();
    EXPECT_TRUE(r.Exited) << c.Signal;
    EXPECT_EQ(r.Status, c.Status);
    EXPECT_EQ(r.Out, "first part\n^[[2J\n");
    EXPECT_EQ(r.Err, "vennick: u@127.0.0.1: interrupted\n");
  }
}

// A long answer goes to a pipe that nobody reads, so that the client is still
// writing it after the first signal; the second does not wait for that.
TEST(ClientInterrupt, ASecondSignalEndsItAtOnce) {
  TScriptedServer server({step::ExpectLine(), step::Send(std::string(1 << 20, 'x')), step::Hang()});
  TClient client(server.Port());
  // The answer is shown as it arrives: the client is blocked writing it.
  ASSERT_TRUE(client.AwaitStdoutFull());
  // The client takes a repeat within 100 ms of the first signal for the same
  // request sent twice (timeout(1) signals twice), and one sent while the
  // first is still pending merges with it: the signal is sent until one comes
  // after that, whatever the load, and that one ends the client, which is
  // still blocked writing the first part of the answer.
  ASSERT_TRUE(client.SignalUntilEnded(SIGINT));
  const TProcessResult r = client.Collect();
  EXPECT_FALSE(r.Exited);
  EXPECT_EQ(r.Status, 128 + SIGINT);
  EXPECT_LT(r.Out.size(), std::size_t{1} << 20);
  EXPECT_EQ(r.Err, "");
}

}  // namespace
