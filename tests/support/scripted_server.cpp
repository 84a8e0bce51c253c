#include "support/scripted_server.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace testkit {

namespace {

int ListenOnLoopback(std::uint16_t& Port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 64) != 0) {
    close(fd);
    throw std::runtime_error("bind/listen");
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  Port = ntohs(a.sin_port);
  return fd;
}

// Waits for Fd to be readable; false when the server is stopping or the time ran out.
bool WaitReadable(int Fd, int StopFd, int Milliseconds) {
  pollfd p[2] = {{Fd, POLLIN, 0}, {StopFd, POLLIN, 0}};
  for (;;) {
    int n = poll(p, 2, Milliseconds);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (p[1].revents) return false;
    return true;
  }
}

}  // namespace

std::uint16_t UnusedPort() {
  std::uint16_t port = 0;
  int fd = ListenOnLoopback(port);
  close(fd);
  return port;
}

THangingListener::THangingListener() {
  FListen = ListenOnLoopback(Port);
  // A backlog of 0 still takes one connection; fill it until an attempt hangs.
  listen(FListen, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(Port);
  for (int i = 0; i < 16; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    FFillers.push_back(fd);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 200) == 0) return;
  }
}

THangingListener::~THangingListener() {
  for (int fd : FFillers) close(fd);
  close(FListen);
}

TScriptedServer::TScriptedServer(std::vector<TStep> Steps, int ReceiveBuffer) : FSteps(std::move(Steps)) {
  FListen = ListenOnLoopback(FPort);
  // Set on the listener, it holds for every accepted connection from the start.
  if (ReceiveBuffer > 0) setsockopt(FListen, SOL_SOCKET, SO_RCVBUF, &ReceiveBuffer, sizeof ReceiveBuffer);
  FStop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  FAcceptor = std::thread([this] { Serve(); });
}

TScriptedServer::~TScriptedServer() {
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = write(FStop, &one, sizeof one);
  FAcceptor.join();
  for (auto& t : FWorkers) t.join();
  close(FListen);
  close(FStop);
}

void TScriptedServer::Serve() {
  for (;;) {
    if (!WaitReadable(FListen, FStop, -1)) return;
    int fd = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::size_t index;
    {
      std::lock_guard guard(FLock);
      index = FReceived.size();
      FReceived.emplace_back();
      FDone.push_back(false);
    }
    FWorkers.emplace_back([this, fd, index] { RunScript(fd, index); });
  }
}

void TScriptedServer::RunScript(int Fd, std::size_t Index) {
  auto keep = [&](const char* data, std::size_t n) {
    std::lock_guard guard(FLock);
    FReceived[Index].append(data, n);
  };
  auto readSome = [&](int Milliseconds) -> long {
    if (!WaitReadable(Fd, FStop, Milliseconds)) return -1;
    char buf[65536];
    long n = ::recv(Fd, buf, sizeof buf, 0);
    if (n > 0) keep(buf, static_cast<std::size_t>(n));
    return n;
  };
  bool ended = false;
  std::size_t looked = 0;  // bytes already searched for the line feed
  for (const TStep& s : FSteps) {
    if (s.What == TStep::ExpectLine) {
      for (;;) {
        {
          std::lock_guard guard(FLock);
          const std::string& got = FReceived[Index];
          if (got.find('\n', looked) != std::string::npos) break;
          looked = got.size();
        }
        if (readSome(10000) <= 0) break;
      }
    } else if (s.What == TStep::Stream) {
      std::string pattern(65536, '\0');
      for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>('a' + i % 26);
      std::size_t at = 0;  // where in the pattern the stream stands
      while (!FEndStreams) {
        pollfd p[2] = {{Fd, POLLOUT, 0}, {FStop, POLLIN, 0}};
        if (poll(p, 2, 100) < 0 && errno != EINTR) break;
        if (p[1].revents || (p[0].revents & (POLLERR | POLLHUP))) break;
        if (!(p[0].revents & POLLOUT)) continue;
        const long n = ::send(Fd, pattern.data() + at, pattern.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) break;
        at = (at + static_cast<std::size_t>(n)) % 26;
      }
      ended = true;
      break;
    } else if (s.What == TStep::Send) {
      std::size_t sent = 0;
      while (sent < s.Data.size()) {
        long n = ::send(Fd, s.Data.data() + sent, s.Data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
    } else if (s.What == TStep::Pause) {
      pollfd p{FStop, POLLIN, 0};
      poll(&p, 1, s.Milliseconds);
    } else if (s.What == TStep::Reset) {
      for (int i = 0; i < 5000; ++i) {
        int unsent = 0;
        if (ioctl(Fd, SIOCOUTQ, &unsent) != 0 || unsent == 0) break;
        pollfd p{FStop, POLLIN, 0};
        if (poll(&p, 1, 1) > 0) break;
      }
      linger l{1, 0};
      setsockopt(Fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      ended = true;
      break;
    } else if (s.What == TStep::Hang) {
      while (readSome(-1) > 0) {
      }
      ended = true;
      break;
    } else if (s.What == TStep::Close) {
      break;
    }
  }
  if (!ended) {
    // Graceful: FIN first, then keep reading what the client still sends, so
    // that unread bytes never turn the close into a reset.
    shutdown(Fd, SHUT_WR);
    while (readSome(3000) > 0) {
    }
  }
  close(Fd);
  std::lock_guard guard(FLock);
  FDone[Index] = true;
  FChanged.notify_all();
}

std::string TScriptedServer::Received(std::size_t Index) {
  std::unique_lock guard(FLock);
  FChanged.wait_for(guard, std::chrono::seconds(5), [&] { return Index < FDone.size() && FDone[Index]; });
  return Index < FReceived.size() ? FReceived[Index] : std::string();
}

std::size_t TScriptedServer::Connections() {
  std::lock_guard guard(FLock);
  return FReceived.size();
}

}  // namespace testkit
