// Seams between the window system and the socket layer of this backend.
#pragma once

#include <functional>

#include "platform/types.h"

namespace posix {

// Runs on the window's thread just before a queued message is dispatched,
// also when the window has been destroyed meanwhile (the message is dropped
// then); it may fill in the message, or return false to drop it.
using TBeforeDispatch = std::function<bool(TMessage&)>;

bool PostWithHook(HWND Wnd, Cardinal Msg, Cardinal WParam, Integer LParam, TBeforeDispatch Hook);

// Posts every socket notification that is due. Waits up to TimeoutMs (-1 for
// no limit, 0 not at all) for a socket event, or for WakeFd to become
// readable, before looking; WakeFd may be -1.
void PollSockets(int TimeoutMs, int WakeFd);

// How many sockets of the layer are open (made and not yet closed).
int OpenSocketCount();

}  // namespace posix
