#include "process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string_view>

#ifndef APPS_BIN_DIR
#error "APPS_BIN_DIR names the directory of the built tools"
#endif

namespace apps_test {

namespace {

constexpr auto Watchdog = std::chrono::seconds(60);

int StatusOf(int WaitStatus) {
  if (WIFEXITED(WaitStatus)) return WEXITSTATUS(WaitStatus);
  if (WIFSIGNALED(WaitStatus)) return 128 + WTERMSIG(WaitStatus);
  return -1;
}

std::vector<char*> Argv(const std::vector<std::string>& Args) {
  std::vector<char*> argv;
  for (const std::string& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Reads both pipes until both are closed, then reaps the child.
TResult Collect(pid_t Pid, int OutFd, int ErrFd) {
  TResult r;
  const auto deadline = std::chrono::steady_clock::now() + Watchdog;
  pollfd p[2] = {{OutFd, POLLIN, 0}, {ErrFd, POLLIN, 0}};
  std::string* sinks[2] = {&r.Out, &r.Err};
  int open = 2;
  bool killed = false;
  while (open > 0) {
    const int n = poll(p, 2, 1000);
    if (n < 0 && errno == EINTR) continue;
    if (!killed && std::chrono::steady_clock::now() > deadline) {
      kill(Pid, SIGKILL);
      killed = true;
    }
    for (int i = 0; i < 2; ++i) {
      if (p[i].fd < 0 || p[i].revents == 0) continue;
      char buf[4096];
      const ssize_t got = read(p[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(p[i].fd);
        p[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  waitpid(Pid, &status, 0);
  r.Status = StatusOf(status);
  return r;
}

// The environment for a child, made before fork: the child of a threaded
// process may only call what is safe after fork.
std::vector<std::string> Environment(const std::vector<std::string>& Settings) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry = *e;
    if (entry.starts_with("LC_") || entry.starts_with("LANG=") || entry.starts_with("LANGUAGE=")) continue;
    env.emplace_back(entry);
  }
  env.emplace_back("LC_ALL=C");
  for (const std::string& s : Settings) {
    const std::string name = s.substr(0, s.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
    env.push_back(s);
  }
  return env;
}

TResult Spawn(const std::vector<std::string>& Args, int ErrTarget, const TRunOptions& Options = {}) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<char*> argv = Argv(Args);
  std::vector<std::string> envStrings = Environment(Options.Env);
  std::vector<char*> envp = Argv(envStrings);
  const char* sink = Options.Stdout == TRunOptions::TStdout::DevFull   ? "/dev/full"
                     : Options.Stdout == TRunOptions::TStdout::DevNull ? "/dev/null"
                                                                       : nullptr;
  const int full = sink != nullptr ? open(sink, O_WRONLY | O_CLOEXEC) : -1;
  const pid_t pid = fork();
  if (pid == 0) {
    switch (Options.Stdout) {
      case TRunOptions::TStdout::Pipe:
        dup2(out[1], STDOUT_FILENO);
        break;
      case TRunOptions::TStdout::DevNull:
      case TRunOptions::TStdout::DevFull:
        dup2(full, STDOUT_FILENO);
        break;
      case TRunOptions::TStdout::Closed:
        close(STDOUT_FILENO);
        break;
    }
    dup2(ErrTarget >= 0 ? ErrTarget : err[1], STDERR_FILENO);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (full >= 0) close(full);
  close(out[1]);
  close(err[1]);
  return Collect(pid, out[0], err[0]);
}

sockaddr_in Loopback(std::uint16_t Port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(Port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

}  // namespace

std::string Tool(const std::string& Name) { return std::string(APPS_BIN_DIR) + "/" + Name; }

TResult RunProgram(const std::vector<std::string>& Args, const TRunOptions& Options) {
  return Spawn(Args, -1, Options);
}

TResult RunWithTerminalStderr(const std::vector<std::string>& Args) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) throw std::runtime_error("pty");
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) throw std::runtime_error("pty slave");
  TResult r = Spawn(Args, slave);
  close(slave);
  // Whatever the child wrote on the terminal is waiting on the master side.
  fcntl(master, F_SETFL, O_NONBLOCK);
  char buf[4096];
  for (;;) {
    const ssize_t got = read(master, buf, sizeof buf);
    if (got <= 0) break;
    r.Err.append(buf, static_cast<std::size_t>(got));
  }
  close(master);
  return r;
}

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

TEndlessServer::TEndlessServer(int MaxSeconds) : FMaxSeconds(MaxSeconds) {
  FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback(0);
  socklen_t length = sizeof a;
  if (bind(FListen, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || listen(FListen, 8) != 0 ||
      getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &length) != 0)
    throw std::runtime_error("endless server: listen");
  FPort = ntohs(a.sin_port);
  FStop = eventfd(0, EFD_CLOEXEC);
  FThread = std::thread([this] { Serve(); });
}

TEndlessServer::~TEndlessServer() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = write(FStop, &one, sizeof one);
  FThread.join();
  close(FListen);
  close(FStop);
}

void TEndlessServer::Serve() {
  const std::string block = [] {
    std::string b;
    while (b.size() < 64 * 1024) b += "endless answer\r\n";
    return b;
  }();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(FMaxSeconds);
  for (;;) {
    pollfd p[2] = {{FListen, POLLIN, 0}, {FStop, POLLIN, 0}};
    if (poll(p, 2, 1000) < 0 && errno != EINTR) return;
    if (p[1].revents != 0 || std::chrono::steady_clock::now() > end) return;
    if (p[0].revents == 0) continue;
    const int fd = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The query line is read and ignored; then the stream starts.
    char line[1024];
    [[maybe_unused]] const auto got = recv(fd, line, sizeof line, 0);
    for (;;) {
      pollfd q[2] = {{fd, POLLOUT, 0}, {FStop, POLLIN, 0}};
      if (poll(q, 2, 1000) < 0 && errno != EINTR) break;
      if (q[1].revents != 0 || std::chrono::steady_clock::now() > end) break;
      if ((q[0].revents & (POLLERR | POLLHUP)) != 0) break;
      if ((q[0].revents & POLLOUT) == 0) continue;
      if (send(fd, block.data(), block.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN) break;
    }
    close(fd);
  }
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
