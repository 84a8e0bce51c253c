// Hidden windows, the thread's message queue, timers and the message loop of
// the POSIX backend.
#include "platform/forms.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace {

struct TSeen {
  Cardinal Msg;
  Cardinal WParam;
  Integer LParam;
  std::thread::id Thread;
  friend bool operator==(const TSeen& a, const TSeen& b) {
    return a.Msg == b.Msg && a.WParam == b.WParam && a.LParam == b.LParam;
  }
};

// A hidden window that records what reaches it; OnMessage may act on each.
class TProbeWindow {
 public:
  TProbeWindow() { FWnd = AllocateHWnd(TWndMethod::Of<&TProbeWindow::WndProc>(this)); }
  ~TProbeWindow() { Close(); }
  void Close() {
    if (FWnd != nullptr) DeallocateHWnd(FWnd);
    FWnd = nullptr;
  }
  HWND Wnd() const { return FWnd; }

  std::vector<TSeen> Seen;
  std::function<void(TMessage&)> OnMessage;

 private:
  void WndProc(TMessage& M) {
    Seen.push_back(TSeen{M.Msg, M.WParam, M.LParam, std::this_thread::get_id()});
    if (OnMessage) OnMessage(M);
  }
  HWND FWnd = nullptr;
};

// A window system timer that ends a HandleMessage loop even when the code
// under test never wakes it, so that a fault fails the test instead of
// hanging it.
constexpr Cardinal SafetyTimer = 0xDEAD;

template <class Pred>
bool HandleUntil(TProbeWindow& Window, Pred Done) {
  SetTimer(Window.Wnd(), SafetyTimer, 5000);
  while (!Done()) {
    for (const TSeen& s : Window.Seen)
      if (s.Msg == WM_TIMER && s.WParam == SafetyTimer) return false;
    Application->HandleMessage();
  }
  KillTimer(Window.Wnd(), SafetyTimer);
  return true;
}

TEST(Forms, EachWindowGetsItsOwnMessagesWithTheirFields) {
  TProbeWindow a, b;
  ASSERT_NE(a.Wnd(), b.Wnd());
  EXPECT_TRUE(IsWindow(a.Wnd()));
  EXPECT_TRUE(PostMessage(a.Wnd(), WM_USER, 7, -1));
  EXPECT_TRUE(PostMessage(b.Wnd(), WM_USER + 2, 0xFFFFFFFFu, 0x7FFFFFFF));
  Application->ProcessMessages();
  EXPECT_EQ(a.Seen, (std::vector<TSeen>{{WM_USER, 7, -1, {}}}));
  EXPECT_EQ(b.Seen, (std::vector<TSeen>{{WM_USER + 2, 0xFFFFFFFFu, 0x7FFFFFFF, {}}}));

  a.OnMessage = [](TMessage& M) { M.Result = static_cast<Integer>(M.WParam) * 2; };
  EXPECT_EQ(SendMessage(a.Wnd(), WM_USER + 1, 21, 0), 42);

  HWND gone = a.Wnd();
  a.Close();
  EXPECT_FALSE(IsWindow(gone));
  EXPECT_FALSE(PostMessage(gone, WM_USER, 0, 0));
  EXPECT_EQ(SendMessage(gone, WM_USER, 0, 0), 0);
  EXPECT_EQ(DefWindowProc(b.Wnd(), WM_USER, 1, 2), 0);
  EXPECT_EQ(DefWindowProc(b.Wnd(), 0x0011, 0, 0), 1);  // WM_QUERYENDSESSION: the session may end
}

// A message sent from another thread runs on the window's own thread, when
// that thread turns its loop, and the sender gets the result.
TEST(Forms, AMessageSentFromAnotherThreadRunsOnTheWindowsThread) {
  TProbeWindow a;
  std::thread::id ranOn;
  a.OnMessage = [&](TMessage& M) {
    ranOn = std::this_thread::get_id();
    M.Result = static_cast<Integer>(M.WParam) * 2;
  };
  std::atomic<bool> done{false};
  Integer result = 0;
  std::thread sender([&] {
    result = SendMessage(a.Wnd(), WM_USER + 1, 21, 0);
    done = true;
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done && std::chrono::steady_clock::now() < end) Application->ProcessMessages();
  sender.join();
  EXPECT_EQ(result, 42);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(Forms, MessagesAreDispatchedInTheOrderPostedAcrossWindows) {
  TProbeWindow a, b;
  std::vector<Cardinal> order;
  a.OnMessage = [&](TMessage& M) { order.push_back(M.WParam); };
  b.OnMessage = a.OnMessage;
  std::vector<Cardinal> posted;
  for (Cardinal i = 0; i < 200; ++i) {
    ASSERT_TRUE(PostMessage(i % 3 == 0 ? b.Wnd() : a.Wnd(), WM_USER, i, 0));
    posted.push_back(i);
  }
  Application->ProcessMessages();
  EXPECT_EQ(order, posted);
}

TEST(Forms, ProcessMessagesReturnsOnAnEmptyQueueAndDispatchesWhatHandlersPost) {
  TProbeWindow w;
  Application->ProcessMessages();  // nothing queued: must return at once
  EXPECT_TRUE(w.Seen.empty());

  // A handler that posts the next message, and one that turns the loop
  // itself the way a wait does: every message is dispatched once, in order.
  w.OnMessage = [&](TMessage& M) {
    if (M.WParam < 5) PostMessage(w.Wnd(), WM_USER, M.WParam + 1, 0);
    if (M.WParam == 2) Application->ProcessMessages();
  };
  PostMessage(w.Wnd(), WM_USER, 0, 0);
  Application->ProcessMessages();
  std::vector<Cardinal> got;
  for (const TSeen& s : w.Seen) got.push_back(s.WParam);
  EXPECT_EQ(got, (std::vector<Cardinal>{0, 1, 2, 3, 4, 5}));
}

TEST(Forms, MessagesQueuedForADeallocatedWindowAreDropped) {
  TProbeWindow a, b;
  PostMessage(a.Wnd(), WM_USER, 1, 0);
  PostMessage(b.Wnd(), WM_USER, 2, 0);
  PostMessage(a.Wnd(), WM_USER, 3, 0);
  a.Close();
  Application->ProcessMessages();
  EXPECT_TRUE(a.Seen.empty());
  ASSERT_EQ(b.Seen.size(), 1u);

  // Destroyed from inside its own handler: the rest of its queue never arrives.
  TProbeWindow c;
  c.OnMessage = [&](TMessage&) { c.Close(); };
  for (Cardinal i = 0; i < 3; ++i) PostMessage(c.Wnd(), WM_USER, i, 0);
  Application->ProcessMessages();
  EXPECT_EQ(c.Seen.size(), 1u);
}

TEST(Forms, PostFromAnotherThreadWakesHandleMessageAndRunsOnTheOwner) {
  TProbeWindow w;
  Application->ProcessMessages();  // leave no stale wake-up behind
  std::atomic<bool> started{false};
  std::thread poster([&] {
    started = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    for (Cardinal i = 0; i < 50; ++i) PostMessage(w.Wnd(), WM_USER, i, 0);
  });
  auto posted = [&] {
    std::size_t n = 0;
    for (const TSeen& s : w.Seen) n += s.Msg == WM_USER;
    return n == 50;
  };
  const bool done = HandleUntil(w, posted);
  poster.join();
  ASSERT_TRUE(done) << "HandleMessage was not woken by the other thread";
  Cardinal next = 0;
  for (const TSeen& s : w.Seen) {
    if (s.Msg != WM_USER) continue;
    EXPECT_EQ(s.WParam, next++);
    EXPECT_EQ(s.Thread, std::this_thread::get_id());
  }
}

TEST(Forms, TimerPostsWmTimerUntilKilled) {
  TProbeWindow w;
  EXPECT_EQ(SetTimer(nullptr, 1, 10), 0u);
  int ticks = 0;
  w.OnMessage = [&](TMessage& M) {
    if (M.Msg != WM_TIMER || M.WParam != 7) return;
    if (++ticks == 3) {
      EXPECT_TRUE(KillTimer(w.Wnd(), 7));
    }
  };
  ASSERT_EQ(SetTimer(w.Wnd(), 7, 5), 7u);
  ASSERT_TRUE(HandleUntil(w, [&] { return ticks >= 3; }));
  EXPECT_FALSE(KillTimer(w.Wnd(), 7));

  // Nothing more comes once it is killed; a second timer proves the loop
  // kept turning long enough for a stray tick to have shown.
  int other = 0;
  w.OnMessage = [&](TMessage& M) {
    if (M.Msg == WM_TIMER && M.WParam == 7) ++ticks;
    if (M.Msg == WM_TIMER && M.WParam == 8) ++other;
  };
  SetTimer(w.Wnd(), 8, 20);
  ASSERT_TRUE(HandleUntil(w, [&] { return other >= 3; }));
  EXPECT_EQ(ticks, 3);
}

// As on Windows, WM_TIMER is made only when no posted message waits: a timer
// that is due comes after the message posted before the round and after the
// one its handler posts during it.
TEST(Forms, ADueTimerComesAfterEveryPostedMessageOfTheRound) {
  TProbeWindow w;
  Application->ProcessMessages();
  w.OnMessage = [&](TMessage& M) {
    if (M.Msg == WM_USER && M.WParam == 1) PostMessage(w.Wnd(), WM_USER, 2, 0);
  };
  ASSERT_EQ(SetTimer(w.Wnd(), 5, 1), 5u);
  // Only so that the timer is due; a longer wait leaves it just as due.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  PostMessage(w.Wnd(), WM_USER, 1, 0);
  Application->ProcessMessages();
  KillTimer(w.Wnd(), 5);
  ASSERT_GE(w.Seen.size(), 3u);
  EXPECT_EQ(std::vector<TSeen>(w.Seen.begin(), w.Seen.begin() + 3),
            (std::vector<TSeen>{{WM_USER, 1, 0, {}}, {WM_USER, 2, 0, {}}, {WM_TIMER, 5, 0, {}}}));
}

TEST(Forms, TheTimersOfADeallocatedWindowStop) {
  TProbeWindow w, keeper;
  SetTimer(w.Wnd(), 1, 1);
  w.Close();
  int ticks = 0;
  keeper.OnMessage = [&](TMessage& M) { ticks += M.Msg == WM_TIMER && M.WParam == 2; };
  SetTimer(keeper.Wnd(), 2, 10);
  ASSERT_TRUE(HandleUntil(keeper, [&] { return ticks >= 3; }));
  EXPECT_TRUE(w.Seen.empty());
}

// HandleMessage waits in poll: a call made with nothing queued returns only
// once something has been dispatched, never empty-handed.
TEST(Forms, HandleMessageBlocksUntilSomethingIsDue) {
  TProbeWindow w;
  Application->ProcessMessages();
  SetTimer(w.Wnd(), 3, 30);
  Application->HandleMessage();
  ASSERT_EQ(w.Seen.size(), 1u);
  EXPECT_EQ(w.Seen[0].Msg, WM_TIMER);
  KillTimer(w.Wnd(), 3);

  Application->ProcessMessages();
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    PostMessage(w.Wnd(), WM_USER, 9, 0);
  });
  SetTimer(w.Wnd(), SafetyTimer, 5000);
  Application->HandleMessage();
  poster.join();
  KillTimer(w.Wnd(), SafetyTimer);
  ASSERT_EQ(w.Seen.size(), 2u);
  EXPECT_EQ(w.Seen[1].Msg, WM_USER);

  // The wake-up was used up with that message: the loop sleeps again.
  SetTimer(w.Wnd(), 4, 30);
  Application->HandleMessage();
  KillTimer(w.Wnd(), 4);
  ASSERT_EQ(w.Seen.size(), 3u);
  EXPECT_EQ(w.Seen[2].Msg, WM_TIMER);
}

TEST(Forms, RunTurnsUntilTerminated) {
  TProbeWindow w;
  w.OnMessage = [&](TMessage& M) {
    if (M.WParam < 3)
      PostMessage(w.Wnd(), WM_USER, M.WParam + 1, 0);
    else
      Application->Terminate();
  };
  PostMessage(w.Wnd(), WM_USER, 0, 0);
  Application->Run();
  EXPECT_TRUE(Application->Terminated());
  Application->ResetTerminated();
  EXPECT_EQ(w.Seen.size(), 4u);
}

}  // namespace
