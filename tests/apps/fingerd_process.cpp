// The demo server in the background, and plain peers, on POSIX.
#include "fingerd_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "support/posix_process.h"

namespace apps_test {

namespace {

using testkit::posix_process::Argv;

// What the server wrote, collected as any child's is.
TResult Collect(pid_t Pid, int OutFd, int ErrFd) {
  const testkit::TProcessResult r = testkit::posix_process::Collect(Pid, OutFd, ErrFd);
  return {r.Status, r.Out, r.Err};
}

sockaddr_in Loopback(std::uint16_t Port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(Port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

}  // namespace

TFingerd::TFingerd(std::vector<std::string> ExtraArgs) {
  std::vector<std::string> args = {Tool("vennick-fingerd"), "--listen", "127.0.0.1:0"};
  args.insert(args.end(), ExtraArgs.begin(), ExtraArgs.end());
  int err[2];
  if (pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<char*> argv = Argv(args);
  FPid = fork();
  if (FPid == 0) {
    dup2(err[1], STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(err[1]);
  FErr = err[0];
  // The banner names the port it got.
  char c;
  while (read(FErr, &c, 1) == 1 && c != '\n') FBanner += c;
  const auto colon = FBanner.find("127.0.0.1:");
  if (colon == std::string::npos) throw std::runtime_error("vennick-fingerd did not start: " + FBanner);
  FPort = static_cast<std::uint16_t>(std::stoi(FBanner.substr(colon + 10)));
}

TResult TFingerd::Stop(int Signal) {
  TResult r;
  if (FPid < 0) return r;
  kill(FPid, Signal);
  int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  r = Collect(FPid, devnull, FErr);
  FPid = -1;
  FErr = -1;
  return r;
}

TFingerd::~TFingerd() {
  if (FPid >= 0) Stop(SIGKILL);
}

std::string Ask(std::uint16_t Port, const std::string& Bytes) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in a = Loopback(Port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    throw std::runtime_error("connect");
  }
  send(fd, Bytes.data(), Bytes.size(), MSG_NOSIGNAL);
  std::string answer;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) break;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return answer;
}

int OpenIdle(std::uint16_t Port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in a = Loopback(Port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
  return fd;
}

}  // namespace apps_test
