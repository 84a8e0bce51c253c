// Windows Sockets 1.1 over POSIX sockets.
//
// Each socket is a handle in a table with the state that notification mode
// needs: the window and message it reports to, the armed events and the
// re-enabling rules of Windows Sockets. FD_READ is posted while data waits and
// is re-enabled by recv; FD_WRITE when the connection is made, when it is
// armed on a socket that can take data, and after a send that would have
// blocked; FD_CONNECT once per attempt; FD_CLOSE once per arming, for a
// graceful close only after every received byte has been read, and with
// WSAECONNRESET after a reset (after the bytes before it where FD_READ is
// armed to read them, at once where it is not). Arming looks at the socket at once, so an event
// whose condition already holds is posted by the arming call itself.
//
// The file descriptor is always non-blocking; a socket in blocking mode waits
// in poll inside the call instead.
//
// recv reads ahead: one system call fetches what the kernel holds, up to a
// per-socket buffer, and the small receives that follow are served from it.
// In a read loop's steady state a recv so costs at most one system call and
// mostly none, and it still knows, without asking the kernel, whether data is
// left waiting (for FD_READ) and whether everything has been read (for FD_CLOSE).
#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "../common/socketcalls.h"
#include "internal.h"
#include "platform/forms.h"
#include "system.h"

namespace winsock {
namespace {

thread_local int LastError = 0;

int Fail(int Error) {
  LastError = Error;
  return SOCKET_ERROR;
}

struct TSocket {
  int Fd = -1;
  posix::TPostTarget Target;  // the armed window and its queue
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
  int ResetError = 0;         // WSA number of a reset, an abort or another failure, once seen

  // Read-ahead: bytes fetched from the kernel and not yet handed out are
  // Ahead[AheadAt, AheadEnd) of a block of AheadSize bytes. Made on the first
  // recv, small, and made larger each time a fetch fills it: a short answer
  // costs a small block, a long one few system calls.
  std::unique_ptr<char[]> Ahead;
  std::size_t AheadSize = 0;
  std::size_t AheadAt = 0;
  std::size_t AheadEnd = 0;
  bool KernelMayHoldMore = false;  // the last fetch filled the whole buffer
  bool EndFetched = false;         // a fetch found the end (0 or a failure): nothing more will come

  // What the pump watches the descriptor for (0: it is not watched), and its
  // entry in the list of watched descriptors.
  short Watched = 0;
  std::size_t WatchSlot = 0;

  std::size_t Buffered() const { return AheadEnd - AheadAt; }
};

constexpr std::size_t FirstReadAheadSize = 16 * 1024;
constexpr std::size_t ReadAheadSize = 256 * 1024;

std::mutex Lock;
std::map<SOCKET, TSocket> Sockets;
// The descriptors the pump watches, with what for, and their sockets: kept
// as each socket's interest changes (Watch), so that a turn of the pump copies
// them and looks at no socket that waits for nothing.
std::vector<pollfd> WatchList;
std::vector<SOCKET> WatchHandles;

// Handles are multiples of four from here, as Windows' are. As Windows does,
// a new socket gets the lowest one free, so the handle of a socket just
// closed comes back at once: a notification still queued for the old socket
// then names the new one, and code that takes a message's socket for granted
// shows its fault here as it would there.
constexpr SOCKET FirstHandle = 0x100;
constexpr SOCKET HandleStep = 4;

SOCKET LowestFreeHandle() {
  SOCKET s = FirstHandle;
  for (const auto& entry : Sockets) {
    if (entry.first != s) break;
    s += HandleStep;
  }
  return s;
}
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

// A connection attempt whose outcome is a reset was made: a refusal is
// ECONNREFUSED. The peer took the connection and reset it before the layer
// looked, which Windows reports as a connection made and then reset, so the
// reset is recorded and reported as any other.
bool MadeThenReset(TSocket& k, int Errno) {
  if (Errno != ECONNRESET) return false;
  k.ResetError = WSAECONNRESET;
  return true;
}

// An error of a call on a connection that says the connection itself has
// failed (reset, aborted, timed out, no longer reachable), not the call.
bool ConnectionFailed(int Errno) {
  switch (Errno) {
    case ECONNRESET:
    case EPIPE:
    case ECONNABORTED:
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN:
      return true;
    default:
      return false;
  }
}

// Records a reset or abort that poll reported as an error on the socket.
void NoteReset(TSocket& k, short Revents) {
  if (k.ResetError != 0 || !(Revents & POLLERR)) return;
  const int error = SocketError(k.Fd);
  if (error != 0) k.ResetError = posix::ErrnoToWSA(error);
}

void Post(SOCKET s, const TSocket& k, std::int32_t Event, int Error) {
  if (k.Target)
    posix::PostTo(k.Target, k.Msg, s, WSAMAKESELECTREPLY(static_cast<Word>(Event), static_cast<Word>(Error)));
}

// Looks at the socket now and posts every armed event whose condition holds.
void Evaluate(SOCKET s, TSocket& k) {
  // A socket that has not started connecting has nothing to report.
  if (k.Fd < 0 || (!k.ConnectPending && !k.Connected)) return;
  pollfd p{k.Fd, POLLIN | POLLOUT | POLLRDHUP, 0};
  if (poll(&p, 1, 0) < 0) return;
  const short r = p.revents;

  if (k.ConnectPending) {
    int error = k.DeferredConnectError;
    if (error == 0) {
      if (!(r & (POLLOUT | POLLERR | POLLHUP))) return;
      // Writable without an error condition: connected. Only a failure needs
      // its number from the socket.
      if (r & (POLLERR | POLLHUP)) error = SocketError(k.Fd);
    }
    k.ConnectPending = false;
    k.DeferredConnectError = 0;
    if (MadeThenReset(k, error)) error = 0;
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
  // The kernel holds bytes only when poll says readable, and readable with no
  // end or error beside it means bytes (the end alone is readable too): ask
  // how many only when it cannot tell. Whether any wait is all that counts
  // here, and the question locks the socket against the data arriving.
  const bool hungUp = (r & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  const std::size_t inKernel = !(r & POLLIN) ? 0
                               : hungUp      ? static_cast<std::size_t>(BytesWaiting(k.Fd))
                                             : std::size_t{1};
  const std::size_t waiting = k.Buffered() + inKernel;
  if ((k.Events & FD_READ) && k.ReadEnabled && waiting > 0) {
    k.ReadEnabled = false;
    Post(s, k, FD_READ, 0);
  }
  if ((k.Events & FD_WRITE) && k.WriteEnabled && (r & POLLOUT) && k.ResetError == 0) {
    k.WriteEnabled = false;
    Post(s, k, FD_WRITE, 0);
  }
  // A graceful close is reported once every byte before it has been read. A
  // reset waits for that only where FD_READ is armed to have them read: in a
  // wait for anything else nothing would read them, and after the reset the
  // socket is no longer watched, so the wait would never end. The bytes stay
  // for the recv calls that follow.
  const bool readsFirst = (k.Events & FD_READ) && waiting > 0;
  if ((k.Events & FD_CLOSE) && !k.ClosePosted &&
      ((k.PeerFinished && waiting == 0) || (k.ResetError != 0 && !readsFirst))) {
    k.ClosePosted = true;
    Post(s, k, FD_CLOSE, k.ResetError);
  }
}

// Posts what a recv has made due, from what the socket already knows: data
// left in the read-ahead, or the end once everything before it has been handed
// out. No system call: the kernel is asked only when the socket is armed or
// polled (Evaluate).
void AfterRecv(SOCKET s, TSocket& k) {
  if (k.Events == 0) return;
  const bool waiting = k.Buffered() > 0;
  if ((k.Events & FD_READ) && k.ReadEnabled && waiting) {
    k.ReadEnabled = false;
    Post(s, k, FD_READ, 0);
  }
  if ((k.Events & FD_CLOSE) && !k.ClosePosted && k.EndFetched && !waiting) {
    k.ClosePosted = true;
    Post(s, k, FD_CLOSE, k.ResetError);
  }
}

// One read from the kernel into the read-ahead, which is empty. Returns what
// ::recv returned, errno in Error.
ssize_t Fetch(TSocket& k, int& Error) {
  const std::size_t size = k.AheadSize == 0      ? FirstReadAheadSize
                           : k.KernelMayHoldMore ? std::min(2 * k.AheadSize, ReadAheadSize)
                                                 : k.AheadSize;
  if (size != k.AheadSize) {
    // Not cleared: only what a fetch wrote is ever handed out.
    k.Ahead = std::make_unique_for_overwrite<char[]>(size);
    k.AheadSize = size;
  }
  k.AheadAt = k.AheadEnd = 0;
  const ssize_t n = ::recv(k.Fd, k.Ahead.get(), size, MSG_DONTWAIT);
  Error = errno;
  if (n > 0) {
    k.AheadEnd = static_cast<std::size_t>(n);
    k.KernelMayHoldMore = static_cast<std::size_t>(n) == size;
  } else {
    k.KernelMayHoldMore = false;
  }
  if (n == 0) {
    // The end of the data: a graceful close, or a reset whose error a look at
    // the socket has already taken from the kernel.
    k.PeerFinished = true;
    k.EndFetched = true;
  } else if (n < 0 && Error != EINTR && Error != EAGAIN && Error != EWOULDBLOCK) {
    // The connection has failed (reset, aborted, timed out): its number is
    // what FD_CLOSE and every later recv report.
    if (k.ResetError == 0) k.ResetError = posix::ErrnoToWSA(Error);
    k.EndFetched = true;
  }
  return n;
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

// Brings the socket's entry in the watch list up to date with what it waits
// for now; under Lock, after anything that may have changed it.
void Watch(SOCKET s, TSocket& k) {
  const short wanted = Interest(k);
  if (wanted == k.Watched) return;
  if (wanted == 0) {
    const std::size_t last = WatchList.size() - 1;
    if (k.WatchSlot != last) {
      WatchList[k.WatchSlot] = WatchList[last];
      WatchHandles[k.WatchSlot] = WatchHandles[last];
      Find(WatchHandles[k.WatchSlot])->WatchSlot = k.WatchSlot;
    }
    WatchList.pop_back();
    WatchHandles.pop_back();
  } else if (k.Watched == 0) {
    k.WatchSlot = WatchList.size();
    WatchList.push_back(pollfd{k.Fd, wanted, 0});
    WatchHandles.push_back(s);
  } else {
    WatchList[k.WatchSlot].events = wanted;
  }
  k.Watched = wanted;
}

// For the length of a call that holds Lock: the socket's watch entry is
// brought up to date as the call returns, whichever way (a socket closed
// meanwhile has none).
class TWatchUpdate {
 public:
  explicit TWatchUpdate(SOCKET S) : FSocket(S) {}
  ~TWatchUpdate() {
    if (TSocket* k = Find(FSocket)) Watch(FSocket, *k);
  }
  TWatchUpdate(const TWatchUpdate&) = delete;
  TWatchUpdate& operator=(const TWatchUpdate&) = delete;

 private:
  SOCKET FSocket;
};

// Waits without limit until the descriptor is ready, for a socket in blocking mode.
void WaitFor(int fd, short events) {
  pollfd p{fd, events, 0};
  while (poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

// The sockets as a source of the message pump: each turn it watches the
// descriptors of the watch list and, once poll says a socket is ready, looks
// at it and posts what is due.
class TSocketSource final : public posix::TPollSource {
 public:
  void Watch(std::vector<pollfd>& Fds) override {
    std::lock_guard guard(Lock);
    Fds.insert(Fds.end(), WatchList.begin(), WatchList.end());
    FHandles.assign(WatchHandles.begin(), WatchHandles.end());
  }
  void Ready(std::span<const pollfd> Fds) override {
    std::lock_guard guard(Lock);
    for (std::size_t i = 0; i < FHandles.size(); ++i) {
      if (Fds[i].revents == 0) continue;
      TSocket* k = Find(FHandles[i]);
      if (k == nullptr || k->Fd != Fds[i].fd) continue;
      Evaluate(FHandles[i], *k);
      winsock::Watch(FHandles[i], *k);
    }
  }

 private:
  // The socket of each entry of the turn that is being polled on this thread;
  // kept from turn to turn, so that a turn of a wait allocates nothing.
  static thread_local std::vector<SOCKET> FHandles;
};

thread_local std::vector<SOCKET> TSocketSource::FHandles;
TSocketSource SocketSource;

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
  // Sockets exist only once the layer has been started, so the pump needs to
  // watch them only from then on.
  [[maybe_unused]] static const bool watched = (posix::AddPollSource(SocketSource), true);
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

namespace backend {

SOCKET socket(int af, int type, int protocol) {
  if (StartupCount.load() <= 0) return Fail(WSANOTINITIALISED), INVALID_SOCKET;
  if (af != AF_INET) return Fail(WSAEAFNOSUPPORT), INVALID_SOCKET;
  if (type != SOCK_STREAM) return Fail(WSAESOCKTNOSUPPORT), INVALID_SOCKET;
  if (protocol != 0 && protocol != IPPROTO_TCP) return Fail(WSAEPROTONOSUPPORT), INVALID_SOCKET;
  const int fd = ::socket(PF_INET, ::SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(posix::ErrnoToWSA(errno)), INVALID_SOCKET;
  std::lock_guard guard(Lock);
  const SOCKET s = LowestFreeHandle();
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
    k->Events = 0;  // watched no more
    Watch(s, *k);
    Sockets.erase(s);
  }
  ::close(fd);
  return 0;
}

int connect(SOCKET s, const sockaddr* name, int namelen) {
  std::unique_lock guard(Lock);
  const TWatchUpdate update(s);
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
    if (outcome != 0 && !MadeThenReset(*k, outcome)) return Fail(posix::ErrnoToWSA(outcome));
  } else if (rc != 0 && !MadeThenReset(*k, error)) {
    return Fail(posix::ErrnoToWSA(error));
  }
  k->Connected = true;
  return 0;
}

int send(SOCKET s, const char* buf, int len, int flags) {
  std::unique_lock guard(Lock);
  const TWatchUpdate update(s);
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
    if (error != EAGAIN && error != EWOULDBLOCK) {
      // The kernel hands a connection's failure to the first call that asks
      // and then forgets it: once a send has met it, it is this socket's, for
      // FD_CLOSE and every later call, as when a look at the socket finds it.
      if (ConnectionFailed(error) && k->ResetError == 0) k->ResetError = posix::ErrnoToWSA(error);
      return Fail(posix::ErrnoToWSA(error));
    }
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
  // The reader's common case: a chunk from a read-ahead that holds more than
  // it. Nothing the watch list depends on changes (FD_READ is enabled
  // already), and nothing is fetched; what it may make due is posted as below.
  if (TSocket* k = Find(s); k != nullptr && buf != nullptr && len > 0 && (flags & MSG_PEEK) == 0 && k->ReadEnabled &&
                            !k->ConnectPending && (k->Connected || k->ResetError != 0) &&
                            static_cast<std::size_t>(len) < k->Buffered()) {
    std::memcpy(buf, k->Ahead.get() + k->AheadAt, static_cast<std::size_t>(len));
    k->AheadAt += static_cast<std::size_t>(len);
    AfterRecv(s, *k);
    return len;
  }
  const TWatchUpdate update(s);
  TSocket* k = Find(s);
  if (k == nullptr) return Fail(WSAENOTSOCK);
  if (buf == nullptr && len > 0) return Fail(WSAEFAULT);
  if (len < 0) return Fail(WSAEINVAL);
  if (k->ConnectPending) Evaluate(s, *k);
  const bool peek = (flags & MSG_PEEK) != 0;
  for (;;) {
    if (k->ResetError == 0 && !k->Connected) return Fail(WSAENOTCONN);
    // Any recv, even one that fails, re-enables FD_READ.
    k->ReadEnabled = true;
    if (k->Buffered() > 0 || len == 0) {
      const std::size_t n = std::min(k->Buffered(), static_cast<std::size_t>(len));
      if (n > 0) std::memcpy(buf, k->Ahead.get() + k->AheadAt, n);
      if (!peek) k->AheadAt += n;
      // Emptied by this recv, the read-ahead cannot tell whether the kernel
      // holds more after a full fetch, or whether the end that a look at the
      // socket has seen comes next: fetch now (the one system call of this
      // recv), so that FD_READ and FD_CLOSE are posted as the data and the end
      // stand.
      const bool endSeen = (k->PeerFinished || k->ResetError != 0) && !k->EndFetched;
      if (k->Buffered() == 0 && (k->KernelMayHoldMore || endSeen) && k->Events != 0) {
        int error;
        Fetch(*k, error);
      }
      AfterRecv(s, *k);
      return static_cast<int>(n);
    }
    // Everything before the end has been handed out: the end itself.
    if (k->EndFetched) {
      AfterRecv(s, *k);
      return k->ResetError != 0 ? Fail(k->ResetError) : 0;
    }
    int error;
    const ssize_t n = Fetch(*k, error);
    if (n >= 0 || error == EINTR) continue;
    if (error != EAGAIN && error != EWOULDBLOCK) {
      AfterRecv(s, *k);
      return Fail(k->ResetError);
    }
    // Nothing waits. FD_READ comes from the poll of the message loop once data does.
    if (k->NonBlocking) return Fail(WSAEWOULDBLOCK);
    const int fd = k->Fd;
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
    *argp = static_cast<u_long>(k->Buffered() + static_cast<std::size_t>(BytesWaiting(k->Fd)));
    return 0;
  }
  return Fail(WSAEINVAL);
}

int WSAAsyncSelect(SOCKET s, HWND hWnd, u_int wMsg, std::int32_t lEvent) {
  std::lock_guard guard(Lock);
  const TWatchUpdate update(s);
  TSocket* k = Find(s);
  if (k == nullptr) return Fail(WSAENOTSOCK);
  posix::TPostTarget target = posix::FindPostTarget(hWnd);
  if (lEvent != 0 && !target) return Fail(WSAEINVAL);
  k->Target = std::move(target);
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

}  // namespace backend

// Network order is big-endian: on a big-endian machine it is the machine's
// own order and nothing changes.
u_short htons(u_short hostshort) {
  if constexpr (std::endian::native == std::endian::big) return hostshort;
  return static_cast<u_short>((hostshort >> 8) | (hostshort << 8));
}
u_short ntohs(u_short netshort) { return htons(netshort); }
u_long htonl(u_long hostlong) {
  if constexpr (std::endian::native == std::endian::big) return hostlong;
  return __builtin_bswap32(hostlong);
}
u_long ntohl(u_long netlong) { return htonl(netlong); }

u_long inet_addr(const char* cp) {
  if (cp == nullptr) return INADDR_NONE;
  ::in_addr a{};
  if (inet_aton(cp, &a) == 0) return INADDR_NONE;
  return a.s_addr;
}

}  // namespace winsock

bool posix::SocketsStarted() { return winsock::StartupCount.load() > 0; }
