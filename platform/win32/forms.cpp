// Hidden windows, the message queue and timers on the window system itself:
// a hidden window is a message-only window whose user data leads to its
// window method; the queue, the order of messages and the timers are the
// window system's own.
#include "platform/forms.h"

#include <exception>
#include <utility>

#include "internal.h"

namespace {

// An exception that a window method let out, on its way to the code that
// dispatched or sent the message. The window system calls a window method
// from frames of its own, through which a C++ exception of this compiler
// cannot unwind (the program would end); the class library's exceptions
// travel through them. So the window method's caller catches it, the window
// system's call returns normally, and the exception goes on from the
// dispatching call.
thread_local std::exception_ptr PendingException;

void RethrowPending() {
  if (PendingException) std::rethrow_exception(std::exchange(PendingException, nullptr));
}

std::int32_t CallWindowMethod(void* Target, std::uint32_t Msg, std::uint32_t WParam, std::int32_t LParam) {
  TMessage message;
  message.Msg = Msg;
  message.WParam = WParam;
  message.LParam = LParam;
  try {
    (*static_cast<TWndMethod*>(Target))(message);
  } catch (...) {
    PendingException = std::current_exception();
  }
  return message.Result;
}

TApplication TheApplication;

}  // namespace

TApplication* Application = &TheApplication;

HWND AllocateHWnd(TWndMethod Method) {
  auto* target = new TWndMethod(Method);
  HWND wnd = win32::MakeMessageWindow(CallWindowMethod, target);
  if (wnd == nullptr) delete target;
  return wnd;
}

void DeallocateHWnd(HWND Wnd) { delete static_cast<TWndMethod*>(win32::DestroyMessageWindow(Wnd)); }

Integer DefWindowProc(HWND Wnd, Cardinal Msg, Cardinal WParam, Integer LParam) {
  return win32::DefaultHandling(Wnd, Msg, WParam, LParam);
}

bool PostMessage(HWND Wnd, Cardinal Msg, Cardinal WParam, Integer LParam) {
  return win32::Post(Wnd, Msg, WParam, LParam);
}

Integer SendMessage(HWND Wnd, Cardinal Msg, Cardinal WParam, Integer LParam) {
  const Integer result = win32::Send(Wnd, Msg, WParam, LParam);
  RethrowPending();
  return result;
}

Cardinal SetTimer(HWND Wnd, Cardinal IDEvent, Cardinal Elapse) {
  // For no window at all, Windows would make a timer of the thread's own,
  // whose messages no window method ever receives; here, as the header says,
  // a timer belongs to a window.
  if (Wnd == nullptr) return 0;
  return win32::StartTimer(Wnd, IDEvent, Elapse) ? IDEvent : 0;
}

int DispatchQueuedMessages(HWND Wnd, Cardinal MsgFirst, Cardinal MsgLast) {
  int count = 0;
  bool quit = false;
  while (win32::DispatchNext(Wnd, MsgFirst, MsgLast, quit)) {
    RethrowPending();
    ++count;
  }
  return count;
}

void TApplication::ProcessMessages() {
  bool quit = false;
  while (win32::DispatchNext(nullptr, 0, 0, quit)) {
    RethrowPending();
    if (quit) Terminate();
  }
}

void TApplication::HandleMessage() {
  if (!win32::MessageWaiting()) win32::WaitForMessage();
  ProcessMessages();
}

void TApplication::Run() {
  while (!Terminated()) HandleMessage();
}
