// Windows Sockets 1.1 over POSIX sockets.
//
// Each socket is a handle in a table with the state that notification mode
// needs: the window and message it reports to, the armed events and the
// re-enabling rules of Windows Sockets. FD_READ is posted while data waits and
// is re-enabled by recv; FD_WRITE when the connection is made, when it is
// armed on a socket that can take data, and after a send that would have
// blocked; FD_CONNECT once per attempt; FD_CLOSE once per arming, for a
// graceful close only after every received byte has been read, and with
// WSAECONNRESET after a reset. Arming looks at the socket at once, so an event
// whose condition already holds is posted by the arming call itself.
//
// The file descriptor is always non-blocking; a socket in blocking mode waits
// in poll inside the call instead.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/forms.h"
#include "pump.h"
#include "system.h"
#include "wsaerror.h"

namespace winsock {
namespace {

thread_local int LastError = 0;

int Fail(int Error) {
  LastError = Error;
  return SOCKET_ERROR;
}

struct TSocket {
  int Fd = -1;
  HWND Wnd = nullptr;
  u_int Msg = 0;
  std::int32_t Events = 0;
  bool NonBlocking = false;
  bool ConnectPending = false;
  int DeferredConnectError = 0;  // a refusal the kernel reported at once
  bool Connected = false;
  bool ReadEnabled = true;
  bool WriteEnabled = true;
  bool ClosePosted = false;
  bool PeerFinished = false;  // the peer's FIN has been seen
  int ResetError = 0;         // WSA number of a reset or abort, once seen
};

std::mutex Lock;
std::map<SOCKET, TSocket> Sockets;
SOCKET NextHandle = 0x100;
std::atomic<int> StartupCount{0};

TSocket* Find(SOCKET s) {
  auto it = Sockets.find(s);
  return it == Sockets.end() ? nullptr : &it->second;
}

int SocketError(int fd) {
  int error = 0;
  socklen_t len = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return errno;
  return error;
}

int BytesWaiting(int fd) {
  int n = 0;
  if (ioctl(fd, posix::SysFIONREAD, &n) != 0) return 0;
  return n;
}

// Records a reset or abort that poll reported as an error on the socket.
void NoteReset(TSocket& k, short Revents) {
  if (k.ResetError != 0 || !(Revents & POLLERR)) return;
  const int error = SocketError(k.Fd);
  if (error != 0) k.ResetError = posix::ErrnoToWSA(error);
}

void Post(SOCKET s, const TSocket& k, std::int32_t Event, int Error) {
  PostMessage(k.Wnd, k.Msg, s, WSAMAKESELECTREPLY(static_cast<Word>(Event), static_cast<Word>(Error)));
}

// Looks at the socket now and posts every armed event whose condition holds.
void Evaluate(SOCKET s, TSocket& k) {
  if (k.Fd < 0) return;
  pollfd p{k.Fd, POLLIN | POLLOUT | POLLRDHUP, 0};
  if (poll(&p, 1, 0) < 0) return;
  const short r = p.revents;

  if (k.ConnectPending) {
    int error = k.DeferredConnectError;
    if (error == 0) {
      if (!(r & (POLLOUT | POLLERR | POLLHUP))) return;
      error = SocketError(k.Fd);
    }
    k.ConnectPending = false;
    k.DeferredConnectError = 0;
    const int wsa = error == 0 ? 0 : posix::ErrnoToWSA(error);
    if (wsa == 0) k.Connected = true;
    if (k.Events & FD_CONNECT) Post(s, k, FD_CONNECT, wsa);
    if (wsa != 0) return;
  }
  if (!k.Connected) return;

  NoteReset(k, r);
  if (r & (POLLRDHUP | POLLHUP)) k.PeerFinished = true;
  // What the peer sent before a reset is still delivered: the kernel keeps it,
  // and the reset, like a graceful close, is reported once it has been read.
  const int waiting = BytesWaiting(k.Fd);
  if ((k.Events & FD_READ) && k.ReadEnabled && waiting > 0) {
    k.ReadEnabled = false;
    Post(s, k, FD_READ, 0);
  }
  if ((k.Events & FD_WRITE) && k.WriteEnabled && (r & POLLOUT) && k.ResetError == 0) {
    k.WriteEnabled = false;
    Post(s, k, FD_WRITE, 0);
  }
  if ((k.Events & FD_CLOSE) && !k.ClosePosted && (k.PeerFinished || k.ResetError != 0) && waiting == 0) {
    k.ClosePosted = true;
    Post(s, k, FD_CLOSE, k.ResetError);
  }
}

// What a blocked HandleMessage must watch this socket for; 0 for nothing.
short Interest(const TSocket& k) {
  if (k.Events == 0 || k.Fd < 0) return 0;
  if (k.ConnectPending) return POLLOUT;
  // After a reset nothing more can arrive; what is left is reported by recv.
  if (!k.Connected || k.ResetError != 0) return 0;
  short events = 0;
  if ((k.Events & FD_READ) && k.ReadEnabled && !k.PeerFinished) events |= POLLIN;
  if ((k.Events & FD_WRITE) && k.WriteEnabled) events |= POLLOUT;
  if ((k.Events & FD_CLOSE) && !k.ClosePosted && !k.PeerFinished) events |= POLLRDHUP;
  return events;
}

// Waits without limit until the descriptor is ready, for a socket in blocking mode.
void WaitFor(int fd, short events) {
  pollfd p{fd, events, 0};
  while (poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace

int WSAStartup(Word wVersionRequested, WSAData* lpWSAData) {
  const int major = wVersionRequested & 0xFF;
  const int minor = wVersionRequested >> 8;
  if (lpWSAData == nullptr) return WSAEFAULT;
  std::memset(lpWSAData, 0, sizeof *lpWSAData);
  lpWSAData->wVersion = 0x0101;
  lpWSAData->wHighVersion = 0x0101;
  std::strcpy(lpWSAData->szDescription, "Windows Sockets 1.1 over POSIX sockets");
  std::strcpy(lpWSAData->szSystemStatus, "Running");
  lpWSAData->iMaxSockets = 32767;
  if (major < 1 || (major == 1 && minor < 1)) return WSAVERNOTSUPPORTED;
  ++StartupCount;
  return 0;
}

int WSACleanup() {
  if (StartupCount.load() <= 0) return Fail(WSANOTINITIALISED);
  --StartupCount;
  return 0;
}

int WSAGetLastError() { return LastError; }
void WSASetLastError(int iError) { LastError = iError; }

SOCKET socket(int af, int type, int protocol) {
  if (StartupCount.load() <= 0) return Fail(WSANOTINITIALISED), INVALID_SOCKET;
  if (af != AF_INET) return Fail(WSAEAFNOSUPPORT), INVALID_SOCKET;
  if (type != SOCK_STREAM) return Fail(WSAESOCKTNOSUPPORT), INVALID_SOCKET;
  if (protocol != 0 && protocol != IPPROTO_TCP) return Fail(WSAEPROTONOSUPPORT), INVALID_SOCKET;
  const int fd = ::socket(PF_INET, ::SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(posix::ErrnoToWSA(errno)), INVALID_SOCKET;
  std::lock_guard guard(Lock);
  const SOCKET s = NextHandle;
  NextHandle += 4;
  Sockets[s].Fd = fd;
  return s;
}

int closesocket(SOCKET s) {
  int fd;
  {
    std::lock_guard guard(Lock);
    TSocket* k = Find(s);
    if (k == nullptr) return Fail(WSAENOTSOCK);
    fd = k->Fd;
    Sockets.erase(s);
  }
  ::close(fd);
  return 0;
}

int connect(SOCKET s, const sockaddr* name, int namelen) {
  std::unique_lock guard(Lock);
  TSocket* k = Find(s);
  if (k == nullptr) return Fail(WSAENOTSOCK);
  if (name == nullptr || namelen < static_cast<int>(sizeof(sockaddr_in))) return Fail(WSAEFAULT);
  sockaddr_in in;
  std::memcpy(&in, name, sizeof in);
  if (in.sin_family != AF_INET) return Fail(WSAEAFNOSUPPORT);
  // Windows refuses the wildcard address; Linux would reach the local machine.
  if (in.sin_addr.s_addr == INADDR_ANY) return Fail(WSAEADDRNOTAVAIL);
  if (k->Connected) return Fail(WSAEISCONN);
  if (k->ConnectPending) return Fail(WSAEALREADY);

  ::sockaddr_in native{};
  native.sin_family = PF_INET;
  native.sin_port = in.sin_port;
  native.sin_addr.s_addr = in.sin_addr.s_addr;
  const int fd = k->Fd;
  int rc = ::connect(fd, reinterpret_cast<const ::sockaddr*>(&native), sizeof native);
  const int error = rc == 0 ? 0 : errno;
  if (rc != 0 && error != EINPROGRESS && !posix::IsConnectOutcome(error)) return Fail(posix::ErrnoToWSA(error));

  if (k->NonBlocking) {
    // The outcome, whatever it is, comes later as FD_CONNECT.
    k->ConnectPending = true;
    if (rc != 0 && error != EINPROGRESS) k->DeferredConnectError = error;
    if (k->Events != 0) Evaluate(s, *k);
    return Fail(WSAEWOULDBLOCK);
  }
  if (rc != 0 && error == EINPROGRESS) {
    guard.unlock();
    WaitFor(fd, POLLOUT);
    guard.lock();
    k = Find(s);
    if (k == nullptr) return Fail(WSAENOTSOCK);
    const int outcome = SocketError(fd);
    if (outcome != 0) return Fail(posix::ErrnoToWSA(outcome));
  } else if (rc != 0) {
    return Fail(posix::ErrnoToWSA(error));
  }
  k->Connected = true;
  return 0;
}

int send(SOCKET s, const char* buf, int len, int flags) {
  std::unique_lock guard(Lock);
  TSocket* k = Find(s);
  if (k == nullptr) return Fail(WSAENOTSOCK);
  if (buf == nullptr && len > 0) return Fail(WSAEFAULT);
  if (len < 0) return Fail(WSAEINVAL);
  if (k->ConnectPending) Evaluate(s, *k);
  if (k->ResetError != 0) return Fail(k->ResetError);
  if (!k->Connected) return Fail(WSAENOTCONN);
  const int fd = k->Fd;
  int sent = 0;
  for (;;) {
    const ssize_t n = ::send(fd, buf + sent, static_cast<std::size_t>(len - sent), flags | MSG_NOSIGNAL);
    if (n >= 0) {
      sent += static_cast<int>(n);
      if (sent == len || k->NonBlocking) return sent;
      continue;
    }
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EAGAIN && error != EWOULDBLOCK) return Fail(posix::ErrnoToWSA(error));
    if (k->NonBlocking) {
      if (sent > 0) return sent;
      k->WriteEnabled = true;  // FD_WRITE follows once there is room again
      if (k->Events != 0) Evaluate(s, *k);
      return Fail(WSAEWOULDBLOCK);
    }
    guard.unlock();
    WaitFor(fd, POLLOUT);
    guard.lock();
    k = Find(s);
    if (k == nullptr) return Fail(WSAENOTSOCK);
  }
}

int recv(SOCKET s, char* buf, int len, int flags) {
  std::unique_lock guard(Lock);
  TSocket* k = Find(s);
  if (k == nullptr) return Fail(WSAENOTSOCK);
  if (buf == nullptr && len > 0) return Fail(WSAEFAULT);
  if (len < 0) return Fail(WSAEINVAL);
  const int fd = k->Fd;
  if (k->ConnectPending) Evaluate(s, *k);
  for (;;) {
    if (k->ResetError == 0 && !k->Connected) return Fail(WSAENOTCONN);
    // Read first: the bytes that came before a reset are the caller's too.
    const ssize_t n = ::recv(fd, buf, static_cast<std::size_t>(len), flags | MSG_DONTWAIT);
    const int error = errno;
    k->ReadEnabled = true;
    if (n == 0 && len > 0) {
      // The end of the data: a graceful close, or a reset whose error a look
      // at the socket has already taken from the kernel.
      k->PeerFinished = true;
      if (k->Events != 0) Evaluate(s, *k);
      if (k->ResetError != 0) return Fail(k->ResetError);
      return 0;
    }
    if (n >= 0) {
      if (k->Events != 0) Evaluate(s, *k);
      return static_cast<int>(n);
    }
    if (error == EINTR) continue;
    if (error != EAGAIN && error != EWOULDBLOCK) {
      const int wsa = posix::ErrnoToWSA(error);
      if (wsa == WSAECONNRESET || wsa == WSAECONNABORTED) k->ResetError = wsa;
      if (k->Events != 0) Evaluate(s, *k);
      return Fail(wsa);
    }
    if (k->NonBlocking) {
      const bool ended = k->PeerFinished || k->ResetError != 0;
      if (k->Events != 0) Evaluate(s, *k);
      // The peer closed or reset between the read and the look at the socket,
      // and its FD_CLOSE is posted now: read again, so that the caller learns
      // of the end here rather than from a would-block that makes it arm the
      // socket once more (and so get a second FD_CLOSE).
      if (!ended && (k->PeerFinished || k->ResetError != 0)) continue;
      return Fail(WSAEWOULDBLOCK);
    }
    guard.unlock();
    WaitFor(fd, POLLIN);
    guard.lock();
    k = Find(s);
    if (k == nullptr) return Fail(WSAENOTSOCK);
  }
}

int ioctlsocket(SOCKET s, std::int32_t cmd, u_long* argp) {
  std::lock_guard guard(Lock);
  TSocket* k = Find(s);
  if (k == nullptr) return Fail(WSAENOTSOCK);
  if (argp == nullptr) return Fail(WSAEFAULT);
  if (cmd == FIONBIO) {
    // A socket in notification mode cannot be made to block again until its
    // notifications are cancelled.
    if (*argp == 0 && k->Events != 0) return Fail(WSAEINVAL);
    k->NonBlocking = *argp != 0;
    return 0;
  }
  if (cmd == FIONREAD) {
    *argp = static_cast<u_long>(BytesWaiting(k->Fd));
    return 0;
  }
  return Fail(WSAEINVAL);
}

int WSAAsyncSelect(SOCKET s, HWND hWnd, u_int wMsg, std::int32_t lEvent) {
  std::lock_guard guard(Lock);
  TSocket* k = Find(s);
  if (k == nullptr) return Fail(WSAENOTSOCK);
  if (lEvent != 0 && !IsWindow(hWnd)) return Fail(WSAEINVAL);
  k->Wnd = hWnd;
  k->Msg = wMsg;
  k->Events = lEvent;
  k->NonBlocking = true;
  // A new arming starts every event afresh.
  k->ReadEnabled = true;
  k->WriteEnabled = true;
  k->ClosePosted = false;
  if (lEvent != 0) Evaluate(s, *k);
  return 0;
}

u_short htons(u_short hostshort) { return static_cast<u_short>((hostshort >> 8) | (hostshort << 8)); }
u_short ntohs(u_short netshort) { return htons(netshort); }
u_long htonl(u_long hostlong) { return __builtin_bswap32(hostlong); }
u_long ntohl(u_long netlong) { return __builtin_bswap32(netlong); }

u_long inet_addr(const char* cp) {
  if (cp == nullptr) return INADDR_NONE;
  ::in_addr a{};
  if (inet_aton(cp, &a) == 0) return INADDR_NONE;
  return a.s_addr;
}

}  // namespace winsock

void posix::PollSockets(int TimeoutMs, int WakeFd) {
  using namespace winsock;
  std::vector<pollfd> fds;
  std::vector<SOCKET> handles;
  {
    std::lock_guard guard(Lock);
    for (auto& [s, k] : Sockets) {
      const short events = Interest(k);
      if (events == 0) continue;
      fds.push_back(pollfd{k.Fd, events, 0});
      handles.push_back(s);
    }
  }
  if (WakeFd >= 0) fds.push_back(pollfd{WakeFd, POLLIN, 0});
  if (fds.empty() && TimeoutMs == 0) return;
  int ready = poll(fds.data(), fds.size(), TimeoutMs);
  if (ready <= 0) return;
  std::lock_guard guard(Lock);
  for (std::size_t i = 0; i < handles.size(); ++i) {
    if (fds[i].revents == 0) continue;
    TSocket* k = Find(handles[i]);
    if (k != nullptr && k->Fd == fds[i].fd) Evaluate(handles[i], *k);
  }
}

int posix::OpenSocketCount() {
  std::lock_guard guard(winsock::Lock);
  return static_cast<int>(winsock::Sockets.size());
}
