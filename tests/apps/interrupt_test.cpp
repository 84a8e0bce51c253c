// The client interrupted by the user while an answer is slow: it keeps what
// arrived. POSIX only: a signal is sent to a process there; Windows' console
// events reach only the processes of one console, which a test under Wine
// cannot share with the client.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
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
  // Waits until the client has filled its standard output, so that it is
  // blocked writing there; false after ten seconds.
  // Waits until the client has taken signal Number (it is no longer pending),
  // so that one sent next is a signal of its own and not merged with it;
  // false after ten seconds.
  bool AwaitSignalTaken(int Number) const {
    const unsigned long long bit = 1ull << (Number - 1);
    for (int i = 0; i < 10000; ++i) {
      std::ifstream status("/proc/" + std::to_string(FPid) + "/status");
      unsigned long long pending = 0;
      for (std::string line; std::getline(status, line);)
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0)
          pending |= std::stoull(line.substr(7), nullptr, 16);
      if ((pending & bit) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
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
  client.Signal(SIGINT);
  ASSERT_TRUE(client.AwaitSignalTaken(SIGINT));
  // The client takes a repeat within 100 ms of the first signal for the same
  // request sent twice (timeout(1) signals twice): the second comes later than
  // that after the first was taken, whatever the load, so it is a second.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  client.Signal(SIGINT);
  const TProcessResult r = client.Collect();
  EXPECT_FALSE(r.Exited);
  EXPECT_EQ(r.Status, 128 + SIGINT);
  EXPECT_LT(r.Out.size(), std::size_t{1} << 20);
  EXPECT_EQ(r.Err, "");
}

}  // namespace
