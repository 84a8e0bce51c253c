// Hidden windows and the message queue of each thread.
//
// A window is a handle in a table; it belongs to the thread that made it and
// its messages are queued on that thread. Posting is safe from any thread (a
// mutex and an eventfd per queue); messages are dispatched in the order posted.
// A turn of the loop that finds nothing to do makes no system call beyond the
// one poll of its sources (the sockets), and allocates nothing.
#include "platform/forms.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include "internal.h"

namespace {

using Clock = std::chrono::steady_clock;

struct TQueued {
  HWND Wnd = nullptr;  // never nullptr for a queued message
  TMessage Message;
  posix::TBeforeDispatch Hook;
};

struct TTimer {
  HWND Wnd;
  Cardinal Id;
  Clock::duration Interval;
  Clock::time_point Due;
  std::uint64_t Round = 0;  // the dispatching round that last handed it out
};

// The queued messages of one thread, first in first out, in one block that
// grows by doubling and is then reused: posting and dispatching allocate
// nothing once the queue has been as long as it gets.
class TMessageRing {
 public:
  bool Empty() const { return FCount == 0; }
  std::size_t Size() const { return FCount; }
  TQueued& At(std::size_t Index) { return FItems[(FHead + Index) & (FItems.size() - 1)]; }
  void PushBack(TQueued&& Item) {
    if (FCount == FItems.size()) Grow();
    At(FCount) = std::move(Item);
    ++FCount;
  }
  TQueued TakeFront() { return TakeAt(0); }
  // Takes the item out and closes the gap, keeping the order of the others.
  TQueued TakeAt(std::size_t Index) {
    TQueued item = std::move(At(Index));
    if (Index == 0) {
      FHead = (FHead + 1) & (FItems.size() - 1);
    } else {
      for (std::size_t i = Index; i + 1 < FCount; ++i) At(i) = std::move(At(i + 1));
    }
    --FCount;
    return item;
  }

 private:
  void Grow() {
    std::vector<TQueued> bigger(FItems.empty() ? 64 : FItems.size() * 2);
    for (std::size_t i = 0; i < FCount; ++i) bigger[i] = std::move(At(i));
    FItems = std::move(bigger);
    FHead = 0;
  }
  std::vector<TQueued> FItems;  // a power of two long
  std::size_t FHead = 0;
  std::size_t FCount = 0;
};

}  // namespace

struct posix::TThreadQueue {
  std::mutex Lock;
  TMessageRing Messages;
  std::vector<TTimer> Timers;  // only touched by the owning thread
  std::uint64_t Rounds = 0;    // dispatching rounds begun, for the timers; owner only
  int WakeFd = -1;
  // Under Lock: a wake-up has been written to WakeFd and not yet read. Both
  // the write and the read happen under Lock, so the flag and the eventfd
  // never disagree.
  bool WakePending = false;
  const std::thread::id Owner = std::this_thread::get_id();

  TThreadQueue() { WakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }
  ~TThreadQueue() {
    if (WakeFd >= 0) close(WakeFd);
  }
  // Called under Lock by a poster. The owner sleeps only in HandleMessage,
  // and only with an empty queue: a post into a queue that already holds
  // something, or one made by the owner itself, needs no wake-up.
  void WakeIfAsleep(bool WasEmpty) {
    if (!WasEmpty || WakePending || std::this_thread::get_id() == Owner) return;
    WakePending = true;
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(WakeFd, &one, sizeof one);
  }
  // Called under Lock by the owner before it dispatches.
  void ClearWake() {
    if (!WakePending) return;
    WakePending = false;
    std::uint64_t value;
    [[maybe_unused]] auto n = read(WakeFd, &value, sizeof value);
  }
};

namespace {

using posix::TThreadQueue;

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

bool FindWindowMethod(HWND Wnd, TWndMethod& Out) {
  std::lock_guard guard(WindowsLock());
  auto it = Windows().find(Wnd);
  if (it == Windows().end()) return false;
  Out = it->second.Method;
  return true;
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
  TWndMethod method;
  if (!FindWindowMethod(Item.Wnd, method)) return false;
  method(Item.Message);
  return true;
}

// As the window system does, a timer is never queued: WM_TIMER is made when
// nothing posted waits, so that it comes after every posted message (those a
// handler posts meanwhile and the sockets' included). Hands out the timer
// (of Wnd, or of any window when Wnd is nullptr) that fell due first and has
// not been handed out in this round yet; false when there is none. Each timer
// comes at most once a round, so a round ends even when a handler takes
// longer than a timer's interval; and like the window system's, a late timer
// yields one message, not a backlog.
bool DispatchDueTimer(TThreadQueue& Queue, std::uint64_t Round, HWND Wnd = nullptr) {
  if (Queue.Timers.empty()) return false;
  const auto now = Clock::now();
  TTimer* due = nullptr;
  for (TTimer& t : Queue.Timers) {
    if (t.Due > now || t.Round == Round || (Wnd != nullptr && t.Wnd != Wnd)) continue;
    if (due == nullptr || t.Due < due->Due) due = &t;
  }
  if (due == nullptr) return false;
  due->Due = now + due->Interval;
  due->Round = Round;
  TQueued item{due->Wnd, TMessage{}, nullptr};
  item.Message.Msg = WM_TIMER;
  item.Message.WParam = due->Id;
  // The handler may set or kill timers: nothing of the list is held across it.
  DispatchOne(item);
  return true;
}

// Dispatches until the calling thread's queue is empty and no timer is due.
// Handlers may turn the loop themselves (a wait, a modal box); each message is
// taken off the queue before its handler runs, so nesting never dispatches one
// twice.
void DispatchAll(TThreadQueue& Queue) {
  {
    std::lock_guard guard(Queue.Lock);
    Queue.ClearWake();
  }
  const std::uint64_t round = ++Queue.Rounds;
  for (;;) {
    TQueued item;
    {
      std::lock_guard guard(Queue.Lock);
      if (!Queue.Messages.Empty()) item = Queue.Messages.TakeFront();
    }
    if (item.Wnd != nullptr) {
      DispatchOne(item);
    } else if (!DispatchDueTimer(Queue, round)) {
      return;
    }
  }
}

// The first queued message for Wnd in [MsgFirst, MsgLast], Size() when none; under Lock.
std::size_t FindQueued(TThreadQueue& Queue, HWND Wnd, Cardinal MsgFirst, Cardinal MsgLast) {
  std::size_t i = 0;
  while (i < Queue.Messages.Size()) {
    const TQueued& q = Queue.Messages.At(i);
    if (q.Wnd == Wnd && q.Message.Msg >= MsgFirst && q.Message.Msg <= MsgLast) break;
    ++i;
  }
  return i;
}

bool QueueEmpty(TThreadQueue& Queue) {
  std::lock_guard guard(Queue.Lock);
  return Queue.Messages.Empty();
}

// The poll sources, added once each and never taken out: a pump reads the
// list without a lock, so that a turn costs nothing beyond its poll.
constexpr std::size_t MaxPollSources = 4;
std::mutex SourcesLock;
std::array<posix::TPollSource*, MaxPollSources> Sources{};
std::atomic<std::size_t> SourceCount{0};

// Lets every source post what is due. Waits up to TimeoutMs (-1 for no limit,
// 0 not at all) for something a source watches, or for WakeFd to become
// readable, before looking; WakeFd may be -1.
void PollSources(int TimeoutMs, int WakeFd) {
  // Kept from turn to turn, so that a turn of a wait allocates nothing.
  thread_local std::vector<pollfd> fds;
  std::array<std::size_t, MaxPollSources + 1> starts;
  const std::size_t count = SourceCount.load(std::memory_order_acquire);
  fds.clear();
  for (std::size_t i = 0; i < count; ++i) {
    starts[i] = fds.size();
    Sources[i]->Watch(fds);
  }
  starts[count] = fds.size();
  if (WakeFd >= 0) fds.push_back(pollfd{WakeFd, POLLIN, 0});
  if (fds.empty() && TimeoutMs == 0) return;
  if (poll(fds.data(), fds.size(), TimeoutMs) <= 0) return;
  for (std::size_t i = 0; i < count; ++i) {
    const std::span<const pollfd> own(fds.data() + starts[i], starts[i + 1] - starts[i]);
    if (std::any_of(own.begin(), own.end(), [](const pollfd& p) { return p.revents != 0; })) Sources[i]->Ready(own);
  }
}

TApplication TheApplication;

}  // namespace

void posix::AddPollSource(TPollSource& Source) {
  std::lock_guard guard(SourcesLock);
  const std::size_t count = SourceCount.load(std::memory_order_relaxed);
  if (count == MaxPollSources) throw std::length_error("too many poll sources");
  Sources[count] = &Source;
  SourceCount.store(count + 1, std::memory_order_release);
}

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

// What Windows' default window procedure gives for the messages a hidden
// window may get: a session may end (WM_QUERYENDSESSION, TRUE), and for
// everything else 0.
Integer DefWindowProc(HWND, Cardinal Msg, Cardinal, Integer) {
  constexpr Cardinal WM_QUERYENDSESSION = 0x0011;
  return Msg == WM_QUERYENDSESSION ? 1 : 0;
}

posix::TPostTarget posix::FindPostTarget(HWND Wnd) {
  std::lock_guard guard(WindowsLock());
  auto it = Windows().find(Wnd);
  if (it == Windows().end()) return TPostTarget{};
  return TPostTarget{Wnd, it->second.Queue};
}

void posix::PostTo(const TPostTarget& Target, Cardinal Msg, Cardinal WParam, Integer LParam, TBeforeDispatch Hook) {
  TMessage message;
  message.Msg = Msg;
  message.WParam = WParam;
  message.LParam = LParam;
  TThreadQueue& queue = *Target.Queue;
  std::lock_guard guard(queue.Lock);
  const bool wasEmpty = queue.Messages.Empty();
  queue.Messages.PushBack(TQueued{Target.Wnd, message, std::move(Hook)});
  queue.WakeIfAsleep(wasEmpty);
}

bool posix::PostWithHook(HWND Wnd, Cardinal Msg, Cardinal WParam, Integer LParam, TBeforeDispatch Hook) {
  const TPostTarget target = FindPostTarget(Wnd);
  if (!target) return false;
  PostTo(target, Msg, WParam, LParam, std::move(Hook));
  return true;
}

bool PostMessage(HWND Wnd, Cardinal Msg, Cardinal WParam, Integer LParam) {
  return posix::PostWithHook(Wnd, Msg, WParam, LParam, nullptr);
}

namespace {

// The reply to a message sent from another thread: ready once the window's
// thread has run the method, or has let go of the message without running it
// (its window gone), so that the sender never waits for ever.
struct TReply {
  std::mutex Lock;
  std::condition_variable Done;
  bool Ready = false;
  Integer Result = 0;
};
struct TReplyGuard {
  std::shared_ptr<TReply> Reply;
  ~TReplyGuard() {
    std::lock_guard guard(Reply->Lock);
    Reply->Ready = true;
    Reply->Done.notify_all();
  }
};

}  // namespace

// As on Windows, a message sent from another thread than the window's runs
// on the window's own thread, when that thread next turns its message loop,
// and the sender waits for its result.
Integer SendMessage(HWND Wnd, Cardinal Msg, Cardinal WParam, Integer LParam) {
  const posix::TPostTarget target = posix::FindPostTarget(Wnd);
  if (!target) return 0;
  if (target.Queue != ThisQueue()) {
    auto reply = std::make_shared<TReply>();
    std::shared_ptr<TReplyGuard> guard(new TReplyGuard{reply});
    posix::PostTo(target, Msg, WParam, LParam, [guard, Wnd](TMessage& M) {
      TWndMethod method;
      if (FindWindowMethod(Wnd, method)) method(M);
      std::lock_guard lock(guard->Reply->Lock);
      guard->Reply->Result = M.Result;
      return false;  // handled here: nothing more to dispatch
    });
    guard.reset();
    std::unique_lock lock(reply->Lock);
    reply->Done.wait(lock, [&] { return reply->Ready; });
    return reply->Result;
  }
  TWndMethod method;
  if (!FindWindowMethod(Wnd, method)) return 0;
  TMessage message;
  message.Msg = Msg;
  message.WParam = WParam;
  message.LParam = LParam;
  method(message);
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
  PollSources(0, -1);
  DispatchAll(queue);
}

void TApplication::HandleMessage() {
  TThreadQueue& queue = *ThisQueue();
  // A due timer makes the wait 0: it is handed out after whatever the sockets post.
  if (QueueEmpty(queue))
    PollSources(MillisecondsToNextTimer(queue), queue.WakeFd);
  else
    PollSources(0, -1);
  DispatchAll(queue);
}

void TApplication::Run() {
  while (!FTerminated) HandleMessage();
}

int DispatchQueuedMessages(HWND Wnd, Cardinal MsgFirst, Cardinal MsgLast) {
  TThreadQueue& queue = *ThisQueue();
  const std::uint64_t round = ++queue.Rounds;
  const bool timers = MsgFirst <= WM_TIMER && WM_TIMER <= MsgLast;
  int count = 0;
  for (;;) {
    TQueued item;
    {
      std::lock_guard guard(queue.Lock);
      const std::size_t i = FindQueued(queue, Wnd, MsgFirst, MsgLast);
      if (i < queue.Messages.Size()) item = queue.Messages.TakeAt(i);
    }
    if (item.Wnd != nullptr) {
      if (DispatchOne(item)) ++count;
    } else if (timers && Wnd != nullptr && DispatchDueTimer(queue, round, Wnd)) {
      ++count;
    } else {
      return count;
    }
  }
}

bool posix::MessageQueued(HWND Wnd, Cardinal Msg) {
  TThreadQueue& queue = *ThisQueue();
  std::lock_guard guard(queue.Lock);
  return FindQueued(queue, Wnd, Msg, Msg) < queue.Messages.Size();
}
