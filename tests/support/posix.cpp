// The suites' view beneath the platform headers, on the POSIX backend.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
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

long Receive(TSocket S, char* Buffer, std::size_t Length) { return ::recv(Fd(S), Buffer, Length, 0); }
long Send(TSocket S, const char* Data, std::size_t Length) { return ::send(Fd(S), Data, Length, MSG_NOSIGNAL); }
void ShutdownSend(TSocket S) { shutdown(Fd(S), SHUT_WR); }

void ResetOnClose(TSocket S) {
  linger l{1, 0};
  setsockopt(Fd(S), SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

void Close(TSocket S) { close(Fd(S)); }

}  // namespace raw
}  // namespace testkit
