// The suites' view beneath the platform headers, on the POSIX backend.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "hostrecord.h"
#include "pump.h"
#include "support/backend.h"

namespace testkit {

bool UnderWine() { return false; }

int OpenSocketCount() { return posix::OpenSocketCount(); }

// Handles are handed out in steps of four and never reused.
std::uint32_t SocketAfter(std::uint32_t Closed) { return Closed + 4; }

bool SetLookupDelay(int Milliseconds) {
  posix::SetLookupDelay(Milliseconds);
  return true;
}

int OpenDescriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n - 1;  // the directory's own descriptor
}

// The mapping that holds Address, in /proc/self/smaps: a line of its range
// ("start-end perms ..."), then its fields, VmFlags last; "hg" there is the
// hint for large pages, which a kernel built without them does not know.
int LargePagesAdvised(const void* Address) {
  if (access("/sys/kernel/mm/transparent_hugepage", F_OK) != 0) return -1;
  FILE* smaps = std::fopen("/proc/self/smaps", "r");
  if (smaps == nullptr) return -1;
  const auto at = reinterpret_cast<std::uintptr_t>(Address);
  bool inside = false;
  int advised = -1;
  char line[512];
  while (advised < 0 && std::fgets(line, sizeof line, smaps) != nullptr) {
    unsigned long start = 0, end = 0;
    if (std::sscanf(line, "%lx-%lx", &start, &end) == 2) {
      inside = start <= at && at < end;
    } else if (inside && std::strncmp(line, "VmFlags:", 8) == 0) {
      advised = std::strstr(line, " hg") != nullptr ? 1 : 0;
    }
  }
  std::fclose(smaps);
  return advised;
}

namespace {

// Runs Body in a child process of its own (made with fork, so that Body may
// change what the whole process sees: its namespaces, its mounts) and returns
// the text that Body returned there; empty when the child died before it ended.
std::string InChildProcess(const std::function<std::string()>& Body) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::string();
  const pid_t pid = fork();
  if (pid < 0) {
    close(out[0]);
    close(out[1]);
    return std::string();
  }
  if (pid == 0) {
    close(out[0]);
    const std::string report = Body();
    std::size_t done = 0;
    while (done < report.size()) {
      const ssize_t n = write(out[1], report.data() + done, report.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(out[1]);
  std::string report;
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) report.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return report;
}

}  // namespace

std::string WithHostsFile(const std::string& Hosts, const std::function<std::string()>& Body) {
  return InChildProcess([&]() -> std::string {
    if (unshare(CLONE_NEWNS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
      return std::string("SKIP no private mount namespace: ") + std::strerror(errno);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("SKIP cannot make the mounts private: ") + std::strerror(errno);
    char path[] = "/tmp/vennick-hosts-XXXXXX";
    const int fd = mkstemp(path);
    const bool written = fd >= 0 && write(fd, Hosts.data(), Hosts.size()) == static_cast<ssize_t>(Hosts.size());
    if (fd >= 0) close(fd);
    const bool mounted = written && mount(path, "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
    unlink(path);
    if (!mounted) return std::string("SKIP cannot mount a hosts file: ") + std::strerror(errno);
    return Body();
  });
}

namespace raw {

namespace {
int Fd(TSocket S) { return static_cast<int>(S); }

sockaddr_in Loopback(std::uint16_t Port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(Port);
  return a;
}
}  // namespace

TSocket ListenOnLoopback(std::uint16_t& Port, int Backlog) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = Loopback(0);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, Backlog) != 0) {
    close(fd);
    throw std::runtime_error("bind/listen");
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  Port = ntohs(a.sin_port);
  return fd;
}

TSocket Accept(TSocket Listen) {
  const int fd = accept4(Fd(Listen), nullptr, nullptr, SOCK_CLOEXEC);
  return fd < 0 ? NoSocket : fd;
}

TSocket StartConnect(std::uint16_t Port, int Milliseconds, bool& Made) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback(Port);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  pollfd p{fd, POLLOUT, 0};
  Made = poll(&p, 1, Milliseconds) > 0;
  return fd;
}

int WaitReadable(TSocket A, TSocket B, int Milliseconds) {
  pollfd p[2] = {{Fd(A), POLLIN, 0}, {Fd(B), POLLIN, 0}};
  const nfds_t count = B == NoSocket ? 1 : 2;
  for (;;) {
    int n = poll(p, count, Milliseconds);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    return p[0].revents ? 1 : 2;
  }
}

int WaitWritable(TSocket S, TSocket Stop, int Milliseconds) {
  pollfd p[2] = {{Fd(S), POLLOUT, 0}, {Fd(Stop), POLLIN, 0}};
  for (;;) {
    const int n = poll(p, 2, Milliseconds);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) return 0;
    if (p[1].revents) return 2;
    return (p[0].revents & (POLLERR | POLLHUP)) ? -1 : 1;
  }
}

long Receive(TSocket S, char* Buffer, std::size_t Length) { return ::recv(Fd(S), Buffer, Length, 0); }
long Send(TSocket S, const char* Data, std::size_t Length) { return ::send(Fd(S), Data, Length, MSG_NOSIGNAL); }

long SendNow(TSocket S, const char* Data, std::size_t Length) {
  const long n = ::send(Fd(S), Data, Length, MSG_NOSIGNAL | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EINTR) ? 0 : n;
}

void SetReceiveBuffer(TSocket S, int Bytes) { setsockopt(Fd(S), SOL_SOCKET, SO_RCVBUF, &Bytes, sizeof Bytes); }

// The kernel tells how much of what was sent is still queued (SIOCOUTQ): it
// is waited for to the last byte, five seconds at most.
void WaitUntilSent(TSocket S, TSocket Stop) {
  for (int i = 0; i < 5000; ++i) {
    int unsent = 0;
    if (ioctl(Fd(S), SIOCOUTQ, &unsent) != 0 || unsent == 0) return;
    pollfd p{Fd(Stop), POLLIN, 0};
    if (poll(&p, 1, 1) > 0) return;
  }
}
void ShutdownSend(TSocket S) { shutdown(Fd(S), SHUT_WR); }

void ResetOnClose(TSocket S) {
  linger l{1, 0};
  setsockopt(Fd(S), SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

void Close(TSocket S) { close(Fd(S)); }

}  // namespace raw
}  // namespace testkit
