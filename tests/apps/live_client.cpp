#include "live_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string_view>

#include "support/posix_process.h"

namespace apps_test {

namespace {

constexpr auto Patience = std::chrono::minutes(1);

}  // namespace

TLiveClient::TLiveClient(const std::vector<std::string>& Args, const TLiveOptions& Options)
    : FTerminal(Options.TerminalOut) {
  int out[2] = {-1, -1}, err[2];
  if (pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (FTerminal) {
    out[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (out[0] < 0 || grantpt(out[0]) != 0 || unlockpt(out[0]) != 0) throw std::runtime_error("pty");
    out[1] = open(ptsname(out[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (out[1] < 0) throw std::runtime_error("pty slave");
  } else if (pipe2(out, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  std::vector<char*> argv = testkit::posix_process::Argv(Args);
  // The environment is made before the fork: the child of a process with
  // threads may only make calls that take no lock.
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string_view(*e).substr(0, 7) != "LC_ALL=") environment.emplace_back(*e);
  environment.emplace_back("LC_ALL=C");
  std::vector<char*> envp = testkit::posix_process::Argv(environment);
  FPid = fork();
  if (FPid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    if (Options.AddressSpace != 0) {
      const auto bound = static_cast<rlim_t>(Options.AddressSpace);
      const rlimit limit{bound, bound};
      setrlimit(RLIMIT_AS, &limit);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  if (FPid < 0) throw std::runtime_error("fork");
  FOut = out[0];
  FErr = err[0];
}

TLiveClient::~TLiveClient() {
  if (FCollected) return;
  kill(FPid, SIGKILL);
  Collect();
}

bool TLiveClient::AwaitOutput(const std::string& Text) {
  const auto deadline = std::chrono::steady_clock::now() + Patience;
  while (FOutSoFar.find(Text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pollfd p{FOut, POLLIN, 0};
    const int n = poll(&p, 1, 1000);
    if (n < 0 && errno != EINTR) return false;
    if (n <= 0) continue;
    char buf[4096];
    const ssize_t got = read(FOut, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    // A terminal whose other side has closed reports EIO: the output ended.
    if (got <= 0) return false;
    FOutSoFar.append(buf, static_cast<std::size_t>(got));
  }
  return true;
}

testkit::TProcessResult TLiveClient::Collect() {
  FCollected = true;
  if (!FTerminal) {
    testkit::TProcessResult r = testkit::posix_process::Collect(FPid, FOut, FErr);
    r.Out = FOutSoFar + r.Out;
    return r;
  }
  // A terminal's master never reports the end as a pipe does: read standard
  // error to its end (the child has exited then), and then what waits on the
  // terminal.
  int ended[2];
  if (pipe2(ended, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  close(ended[1]);
  testkit::TProcessResult r = testkit::posix_process::Collect(FPid, ended[0], FErr);
  fcntl(FOut, F_SETFL, O_NONBLOCK);
  std::string out = FOutSoFar;
  char buf[4096];
  for (;;) {
    const ssize_t got = read(FOut, buf, sizeof buf);
    if (got <= 0) break;
    out.append(buf, static_cast<std::size_t>(got));
  }
  close(FOut);
  r.Out = out;
  return r;
}

}  // namespace apps_test
