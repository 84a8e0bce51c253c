// Hidden windows, the thread's message queue, timers and the application's
// message loop.
#pragma once

#include "classes.h"

// Windows' macros of our names set aside up to end_windows_names.h, below
// everything this header includes.
#include "begin_windows_names.h"

// The window method that AllocateHWnd binds a hidden window to.
using TWndMethod = TMethod<TMessage&>;

// Makes a hidden window owned by the calling thread. Every message sent or
// posted to it is handed to Method on that thread.
HWND AllocateHWnd(TWndMethod Method);
// Destroys the window; messages still queued for it are dropped.
void DeallocateHWnd(HWND Wnd);
#if defined(_WIN32)
// The window system's own calls, declared as windows.h declares them, which
// a program may include beside this header: nonzero for true.
extern "C" __declspec(dllimport) int __stdcall IsWindow(HWND hWnd);
#else
bool IsWindow(HWND Wnd);
#endif

// The window system's default handling: 0 for every message.
Integer DefWindowProc(HWND Wnd, Cardinal Msg, Cardinal WParam, Integer LParam);

// Queues a message for the window's thread. Safe from any thread; messages are
// dispatched in the order posted. False when the window does not exist.
bool PostMessage(HWND Wnd, Cardinal Msg, Cardinal WParam, Integer LParam);
// Takes the messages queued for Wnd whose numbers lie in [MsgFirst, MsgLast]
// off the calling thread's queue and dispatches them in order, leaving every
// other message where it is (a filtered PeekMessage and DispatchMessage loop).
// Returns how many were dispatched.
int DispatchQueuedMessages(HWND Wnd, Cardinal MsgFirst, Cardinal MsgLast);
// Calls the window method at once (on the calling thread, which must own it).
Integer SendMessage(HWND Wnd, Cardinal Msg, Cardinal WParam, Integer LParam);

// A timer posts WM_TIMER with WParam = IDEvent to the window every Elapse
// milliseconds until it is killed. Returns IDEvent, or 0 when the window does
// not exist.
Cardinal SetTimer(HWND Wnd, Cardinal IDEvent, Cardinal Elapse);
#if defined(_WIN32)
extern "C" __declspec(dllimport) int __stdcall KillTimer(HWND hWnd, unsigned int uIDEvent);
#else
bool KillTimer(HWND Wnd, Cardinal IDEvent);
#endif

class TApplication {
 public:
  // Lets the socket layer and the timers post what is due, then dispatches
  // every queued message of the calling thread. Never blocks.
  void ProcessMessages();
  // Blocks until something is due (a message, a socket event, a timer or a
  // finished lookup), then dispatches as ProcessMessages does.
  void HandleMessage();
  // HandleMessage until Terminate is called.
  void Run();
  void Terminate() { FTerminated = true; }
  bool Terminated() const { return FTerminated; }
  void ResetTerminated() { FTerminated = false; }

 private:
  bool FTerminated = false;
};

extern TApplication* Application;

#include "end_windows_names.h"
