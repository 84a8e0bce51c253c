// Hidden windows and the message queue of each thread.
//
// A window is a handle in a table; it belongs to the thread that made it and
// its messages are queued on that thread. Posting is safe from any thread (a
// mutex and an eventfd per queue); messages are dispatched in the order posted.
#include "platform/forms.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "pump.h"

namespace {

using Clock = std::chrono::steady_clock;

struct TQueued {
  HWND Wnd;
  TMessage Message;
  posix::TBeforeDispatch Hook;
};

struct TTimer {
  HWND Wnd;
  Cardinal Id;
  Clock::duration Interval;
  Clock::time_point Due;
};

struct TThreadQueue {
  std::mutex Lock;
  std::deque<TQueued> Messages;
  std::vector<TTimer> Timers;  // only touched by the owning thread
  int WakeFd = -1;

  TThreadQueue() { WakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }
  ~TThreadQueue() {
    if (WakeFd >= 0) close(WakeFd);
  }
  void Wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(WakeFd, &one, sizeof one);
  }
  void ClearWake() {
    std::uint64_t value;
    [[maybe_unused]] auto n = read(WakeFd, &value, sizeof value);
  }
};

struct TWindow {
  TWndMethod Method;
  std::shared_ptr<TThreadQueue> Queue;
};

// Never destroyed: a lookup worker still running at exit may post.
std::mutex& WindowsLock() {
  static std::mutex& lock = *new std::mutex;
  return lock;
}
std::unordered_map<HWND, TWindow>& Windows() {
  static auto& windows = *new std::unordered_map<HWND, TWindow>;
  return windows;
}
std::uintptr_t NextWindow = 0x10000;

std::shared_ptr<TThreadQueue>& ThisQueue() {
  thread_local std::shared_ptr<TThreadQueue> queue = std::make_shared<TThreadQueue>();
  return queue;
}

bool FindWindow(HWND Wnd, TWindow& Out) {
  std::lock_guard guard(WindowsLock());
  auto it = Windows().find(Wnd);
  if (it == Windows().end()) return false;
  Out = it->second;
  return true;
}

void PostDueTimers(TThreadQueue& Queue) {
  const auto now = Clock::now();
  for (TTimer& t : Queue.Timers) {
    if (t.Due > now) continue;
    // Like the window system, a late timer yields one message, not a backlog.
    t.Due = now + t.Interval;
    PostMessage(t.Wnd, WM_TIMER, t.Id, 0);
  }
}

int MillisecondsToNextTimer(const TThreadQueue& Queue) {
  if (Queue.Timers.empty()) return -1;
  auto due = std::min_element(Queue.Timers.begin(), Queue.Timers.end(), [](const TTimer& a, const TTimer& b) {
               return a.Due < b.Due;
             })->Due;
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(wait, 0, 1 << 30));
}

// Hands one message, already taken off the queue, to its window. The hook
// runs first, also when the window is gone, so that it can let go of what it
// holds; a message for a window that is gone is dropped.
bool DispatchOne(TQueued& Item) {
  if (Item.Hook && !Item.Hook(Item.Message)) return false;
  TWindow window;
  if (!FindWindow(Item.Wnd, window)) return false;
  window.Method(Item.Message);
  return true;
}

// Dispatches until the calling thread's queue is empty. Handlers may turn the
// loop themselves (a wait, a modal box); each message is taken off the queue
// before its handler runs, so nesting never dispatches one twice.
void DispatchAll(TThreadQueue& Queue) {
  Queue.ClearWake();
  for (;;) {
    TQueued item;
    {
      std::lock_guard guard(Queue.Lock);
      if (Queue.Messages.empty()) return;
      item = std::move(Queue.Messages.front());
      Queue.Messages.pop_front();
    }
    DispatchOne(item);
  }
}

bool QueueEmpty(TThreadQueue& Queue) {
  std::lock_guard guard(Queue.Lock);
  return Queue.Messages.empty();
}

TApplication TheApplication;

}  // namespace

TApplication* Application = &TheApplication;

HWND AllocateHWnd(TWndMethod Method) {
  std::lock_guard guard(WindowsLock());
  HWND wnd = reinterpret_cast<HWND>(NextWindow++);
  Windows()[wnd] = TWindow{Method, ThisQueue()};
  return wnd;
}

void DeallocateHWnd(HWND Wnd) {
  std::shared_ptr<TThreadQueue> queue;
  {
    std::lock_guard guard(WindowsLock());
    auto it = Windows().find(Wnd);
    if (it == Windows().end()) return;
    queue = it->second.Queue;
    Windows().erase(it);
  }
  if (queue == ThisQueue()) {
    auto& timers = queue->Timers;
    timers.erase(std::remove_if(timers.begin(), timers.end(), [&](const TTimer& t) { return t.Wnd == Wnd; }),
                 timers.end());
  }
}

bool IsWindow(HWND Wnd) {
  std::lock_guard guard(WindowsLock());
  return Windows().count(Wnd) != 0;
}

Integer DefWindowProc(HWND, Cardinal, Cardinal, Integer) { return 0; }

bool posix::PostWithHook(HWND Wnd, Cardinal Msg, Cardinal WParam, Integer LParam, TBeforeDispatch Hook) {
  std::shared_ptr<TThreadQueue> queue;
  {
    std::lock_guard guard(WindowsLock());
    auto it = Windows().find(Wnd);
    if (it == Windows().end()) return false;
    queue = it->second.Queue;
  }
  TMessage message;
  message.Msg = Msg;
  message.WParam = WParam;
  message.LParam = LParam;
  bool wasEmpty;
  {
    std::lock_guard guard(queue->Lock);
    wasEmpty = queue->Messages.empty();
    queue->Messages.push_back(TQueued{Wnd, message, std::move(Hook)});
  }
  // Only the first message of a batch needs to wake the owner: it never
  // sleeps while its queue holds anything, and once awake it dispatches until
  // the queue is empty. That saves a system call on every other post.
  if (wasEmpty) queue->Wake();
  return true;
}

bool PostMessage(HWND Wnd, Cardinal Msg, Cardinal WParam, Integer LParam) {
  return posix::PostWithHook(Wnd, Msg, WParam, LParam, nullptr);
}

Integer SendMessage(HWND Wnd, Cardinal Msg, Cardinal WParam, Integer LParam) {
  TWindow window;
  if (!FindWindow(Wnd, window)) return 0;
  TMessage message;
  message.Msg = Msg;
  message.WParam = WParam;
  message.LParam = LParam;
  window.Method(message);
  return message.Result;
}

Cardinal SetTimer(HWND Wnd, Cardinal IDEvent, Cardinal Elapse) {
  if (!IsWindow(Wnd)) return 0;
  auto& timers = ThisQueue()->Timers;
  auto interval = std::chrono::milliseconds(std::max<Cardinal>(Elapse, 1));
  for (TTimer& t : timers) {
    if (t.Wnd == Wnd && t.Id == IDEvent) {
      t.Interval = interval;
      t.Due = Clock::now() + interval;
      return IDEvent;
    }
  }
  timers.push_back(TTimer{Wnd, IDEvent, interval, Clock::now() + interval});
  return IDEvent;
}

bool KillTimer(HWND Wnd, Cardinal IDEvent) {
  auto& timers = ThisQueue()->Timers;
  auto it =
      std::find_if(timers.begin(), timers.end(), [&](const TTimer& t) { return t.Wnd == Wnd && t.Id == IDEvent; });
  if (it == timers.end()) return false;
  timers.erase(it);
  return true;
}

void TApplication::ProcessMessages() {
  TThreadQueue& queue = *ThisQueue();
  posix::PollSockets(0, -1);
  PostDueTimers(queue);
  DispatchAll(queue);
}

void TApplication::HandleMessage() {
  TThreadQueue& queue = *ThisQueue();
  PostDueTimers(queue);
  if (QueueEmpty(queue))
    posix::PollSockets(MillisecondsToNextTimer(queue), queue.WakeFd);
  else
    posix::PollSockets(0, -1);
  PostDueTimers(queue);
  DispatchAll(queue);
}

void TApplication::Run() {
  while (!FTerminated) HandleMessage();
}

int DispatchQueuedMessages(HWND Wnd, Cardinal MsgFirst, Cardinal MsgLast) {
  TThreadQueue& queue = *ThisQueue();
  int count = 0;
  for (;;) {
    TQueued item;
    {
      std::lock_guard guard(queue.Lock);
      auto it = std::find_if(queue.Messages.begin(), queue.Messages.end(), [&](const TQueued& q) {
        return q.Wnd == Wnd && q.Message.Msg >= MsgFirst && q.Message.Msg <= MsgLast;
      });
      if (it == queue.Messages.end()) return count;
      item = std::move(*it);
      queue.Messages.erase(it);
    }
    if (DispatchOne(item)) ++count;
  }
}
