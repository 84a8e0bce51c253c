// Seams between the window system and the socket layer of this backend.
#pragma once

#include <functional>
#include <memory>

#include "platform/types.h"

namespace posix {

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

// Posts every socket notification that is due. Waits up to TimeoutMs (-1 for
// no limit, 0 not at all) for a socket event, or for WakeFd to become
// readable, before looking; WakeFd may be -1.
void PollSockets(int TimeoutMs, int WakeFd);

// Whether WSAStartup has been called more often than WSACleanup.
bool SocketsStarted();

}  // namespace posix
