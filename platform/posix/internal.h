// What the parts of this backend share and nothing outside it sees: the
// message pump as the socket layer and the resolver use it (posting with a
// hook, poll sources) and the socket layer's errno table. The host-entry
// record has a header of its own (hostrecord.h): its readers outside the
// backend (a test, a fuzz target) need it alone.
#pragma once

#include <poll.h>

#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/types.h"

namespace posix {

// ---------------------------------------------------------------------------
// The message pump (forms.cpp)

// Runs on the window's thread just before a queued message is dispatched,
// also when the window has been destroyed meanwhile (the message is dropped
// then); it may fill in the message, or return false to drop it.
using TBeforeDispatch = std::function<bool(TMessage&)>;

bool PostWithHook(HWND Wnd, Cardinal Msg, Cardinal WParam, Integer LParam, TBeforeDispatch Hook);

// A window and the queue of the thread that owns it, found once by a poster
// that posts to the same window again and again (the socket layer, once per
// arming), so that each post is only a locked append to that queue.
struct TThreadQueue;
struct TPostTarget {
  HWND Wnd = nullptr;
  std::shared_ptr<TThreadQueue> Queue;
  explicit operator bool() const { return Queue != nullptr; }
};
// An empty target when the window does not exist.
TPostTarget FindPostTarget(HWND Wnd);
// Posts as PostMessage does, to a target that is not empty; a message for a
// window destroyed since it was found is dropped when it comes up for dispatch.
void PostTo(const TPostTarget& Target, Cardinal Msg, Cardinal WParam, Integer LParam, TBeforeDispatch Hook = nullptr);

// Whether a message Msg for Wnd waits in the calling thread's queue, without
// taking it off (a filtered PeekMessage that removes nothing).
bool MessageQueued(HWND Wnd, Cardinal Msg);

// Something the message pump waits on besides its own queue: descriptors
// with the events each waits for (the socket layer's sockets). The pump owns
// the one poll of a turn; a source says what it waits for and hears what is
// ready, and posts what that makes due. So calls run one way, from the
// sources into the pump, and the pump never knows what a descriptor is.
class TPollSource {
 public:
  // Appends what to watch now to Fds; nothing when there is nothing to wait for.
  virtual void Watch(std::vector<pollfd>& Fds) = 0;
  // After a poll that found something: the entries this source appended,
  // revents filled in, at least one of them not 0.
  virtual void Ready(std::span<const pollfd> Fds) = 0;

 protected:
  ~TPollSource() = default;
};

// Adds a source for the rest of the process; safe from any thread. Every
// thread's pump polls every source.
void AddPollSource(TPollSource& Source);

// ---------------------------------------------------------------------------
// The socket layer (winsock.cpp, wsaerror.cpp)

// Whether WSAStartup has been called more often than WSACleanup.
bool SocketsStarted();

// The Windows Sockets number for an errno value, from one table.
int ErrnoToWSA(int Errno);
// Errors that end a connection attempt (rather than reject the call): in
// notification mode they are reported later through FD_CONNECT.
bool IsConnectOutcome(int Errno);

}  // namespace posix
