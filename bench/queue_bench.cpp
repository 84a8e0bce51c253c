// The message queue: what a post and its dispatch cost, on the owner thread
// and from another thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/forms.h"
#include "platform/winsock.h"

namespace {

struct TCounter {
  std::int64_t Seen = 0;
  void WndProc(TMessage&) { ++Seen; }
};

// Posts a batch and dispatches it with one ProcessMessages.
void BM_PostAndDispatch(benchmark::State& State) {
  TCounter counter;
  HWND wnd = AllocateHWnd(TWndMethod::Of<&TCounter::WndProc>(&counter));
  const auto batch = static_cast<Cardinal>(State.range(0));
  for (auto _ : State) {
    for (Cardinal i = 0; i < batch; ++i) PostMessage(wnd, WM_USER, i, 0);
    Application->ProcessMessages();
  }
  DeallocateHWnd(wnd);
  if (counter.Seen != static_cast<std::int64_t>(State.iterations()) * batch) State.SkipWithError("messages lost");
  State.SetItemsProcessed(counter.Seen);
}
BENCHMARK(BM_PostAndDispatch)->Arg(1)->Arg(64)->Arg(4096);

// One message at a time from another thread to an owner blocked in
// HandleMessage: the cost of a wake-up through the queue.
void BM_CrossThreadWake(benchmark::State& State) {
  TCounter counter;
  HWND wnd = AllocateHWnd(TWndMethod::Of<&TCounter::WndProc>(&counter));
  std::atomic<std::int64_t> wanted{0};
  std::atomic<bool> stop{false};
  std::thread poster([&] {
    std::int64_t posted = 0;
    while (!stop.load(std::memory_order_acquire)) {
      if (posted < wanted.load(std::memory_order_acquire)) {
        PostMessage(wnd, WM_USER, 0, 0);
        ++posted;
      } else {
        std::this_thread::yield();
      }
    }
  });
  for (auto _ : State) {
    const std::int64_t target = counter.Seen + 1;
    wanted.store(target, std::memory_order_release);
    while (counter.Seen < target) Application->HandleMessage();
  }
  stop.store(true, std::memory_order_release);
  poster.join();
  DeallocateHWnd(wnd);
  State.SetItemsProcessed(counter.Seen);
}
BENCHMARK(BM_CrossThreadWake)->UseRealTime();

// A turn of the loop with nothing due, beside many open sockets that wait for
// nothing (made, never armed): what they add to every turn.
void BM_TurnBesideIdleSockets(benchmark::State& State) {
  winsock::WSAData data;
  winsock::WSAStartup(0x0101, &data);
  std::vector<winsock::SOCKET> idle;
  for (std::int64_t i = 0; i < State.range(0); ++i)
    idle.push_back(winsock::socket(winsock::AF_INET, winsock::SOCK_STREAM, winsock::IPPROTO_TCP));
  for (auto _ : State) Application->ProcessMessages();
  for (winsock::SOCKET s : idle) winsock::closesocket(s);
  winsock::WSACleanup();
}
BENCHMARK(BM_TurnBesideIdleSockets)->Arg(0)->Arg(1000);

}  // namespace
