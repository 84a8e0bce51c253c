#include "read_ahead_peer.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace peer {

namespace {

int Listener(std::uint16_t& Port) {
  static std::uint16_t port = 0;
  static const int fd = [] {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    // Inherited by every connection accepted: a slow reader's window, yet
    // one above the loopback's segment size, so that a sender does not
    // stall on a window too small for its segments.
    const int window = 64 * 1024;
    if (s < 0 || ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &window, sizeof window) != 0 ||
        ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 8) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) != 0)
      std::abort();
    port = ntohs(a.sin_port);
    return s;
  }();
  Port = port;
  return fd;
}

}  // namespace

std::uint16_t ListeningPort() {
  std::uint16_t port = 0;
  Listener(port);
  return port;
}

int Accept() {
  std::uint16_t port = 0;
  return ::accept4(Listener(port), nullptr, nullptr, SOCK_CLOEXEC);
}

std::size_t SendNow(int Fd, const char* Bytes, std::size_t Count) {
  // A full send buffer or a broken connection counts as 0 bytes, without blocking or SIGPIPE.
  const ssize_t n = ::send(Fd, Bytes, Count, MSG_DONTWAIT | MSG_NOSIGNAL);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::size_t ReceiveNow(int Fd, char* Bytes, std::size_t Count, int Milliseconds) {
  pollfd p{Fd, POLLIN, 0};
  if (Milliseconds > 0 && ::poll(&p, 1, Milliseconds) <= 0) return 0;
  const ssize_t n = ::recv(Fd, Bytes, Count, MSG_DONTWAIT);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void Shutdown(int Fd) { ::shutdown(Fd, SHUT_WR); }

// Also the end of every run: a reset leaves neither side in TIME_WAIT, so
// that thousands of runs do not use up the loopback's ports.
void Reset(int Fd) {
  // Lingering for zero seconds makes close drop unsent data and send RST; Fd is invalid
  // afterwards.
  const linger now{1, 0};
  ::setsockopt(Fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  ::close(Fd);
}

void Pause() { ::poll(nullptr, 0, 1); }

}  // namespace peer
