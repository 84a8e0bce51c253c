// A whole query of the component over loopback, measured against the plain
// blocking client doing the same query on the same server in the same run:
// each iteration makes one of each, in turn, so that a drift of the machine's
// speed moves both. Absolute times on a shared machine wander; the ratio of
// neighbours does not, so the ratio is the figure to read.
//
// The component first: the C library's socket headers define macros that
// would clash with the Windows Sockets names it declares.
#include "platform/forms.h"
#include "vennick/vennick.h"
// clang-format off
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
// clang-format on

namespace {

// Serves one connection after another on a thread of its own, so that the
// time measured is the client's round trip and not the server's start-up.
class TBenchServer {
 public:
  TBenchServer() {
    FListen = bench_listen(0, &FPort);
    FThread = std::thread([this] {
      while (!FStop) bench_serve_one(FListen);
    });
  }
  ~TBenchServer() {
    // The server thread waits in accept; shutting the listener down ends the
    // wait, and the thread then sees the stop.
    FStop = true;
    ::shutdown(FListen, SHUT_RDWR);
    FThread.join();
    ::close(FListen);
  }
  bool Listening() const { return FListen >= 0; }
  std::uint16_t Port() const { return FPort; }

 private:
  int FListen = -1;
  std::uint16_t FPort = 0;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

double Median(std::vector<double> Values) {
  if (Values.empty()) return 0;
  const auto middle = Values.begin() + static_cast<std::ptrdiff_t>(Values.size() / 2);
  std::nth_element(Values.begin(), middle, Values.end());
  return *middle;
}

// Wall and processor time of this thread, so that a wait that spins shows
// beside one that sleeps in the kernel.
struct TStamp {
  std::chrono::steady_clock::time_point Wall = std::chrono::steady_clock::now();
  double Cpu = ThreadCpu();

  static double ThreadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }
  double WallSince() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - Wall).count(); }
  double CpuSince() const { return ThreadCpu() - Cpu; }
};

// The time reported is the component's; the counters give the medians of both
// and the median of the pairs' ratios (the component's time over the raw
// client's: 1.0 is the kernel's cost, 2.0 half the raw client's throughput),
// and the same ratio of the processor time the client thread spent.
void BM_FingerAgainstRaw(benchmark::State& State) {
  const auto size = static_cast<std::size_t>(State.range(0));
  const std::string query = std::to_string(size);
  TBenchServer server;
  if (!server.Listening()) {
    State.SkipWithError("cannot listen on loopback");
    return;
  }
  TVennick v(nullptr);
  v.SetFingerPort(server.Port());
  std::vector<double> ours, raw, ratios, cpuRatios;
  for (auto _ : State) {
    const TStamp ourStart;
    const AnsiString got = v.DoFinger("127.0.0.1", query);
    benchmark::DoNotOptimize(got.data());
    // A host turns its loop between two queries; that delivers what the last
    // one left queued (its FD_CLOSE), which would otherwise end the next
    // query's first wait. It belongs to the query's cost.
    Application->ProcessMessages();
    const double a = ourStart.WallSince();
    const double aCpu = ourStart.CpuSince();

    const TStamp rawStart;
    const long long rawGot = bench_raw_fetch("127.0.0.1", server.Port(), query.c_str(), -1);
    const double b = rawStart.WallSince();
    const double bCpu = rawStart.CpuSince();

    if (got.size() != size || rawGot != static_cast<long long>(size)) {
      State.SkipWithError(("short reply: component " + std::to_string(got.size()) + ", raw client " +
                           std::to_string(rawGot) + " of " + query)
                              .c_str());
      break;
    }
    State.SetIterationTime(a);
    ours.push_back(a);
    raw.push_back(b);
    ratios.push_back(a / b);
    if (bCpu > 0) cpuRatios.push_back(aCpu / bCpu);
  }
  State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations()) * static_cast<std::int64_t>(size));
  State.counters["vennick_us"] = Median(ours) * 1e6;
  State.counters["raw_us"] = Median(raw) * 1e6;
  State.counters["ratio"] = Median(ratios);
  State.counters["cpu_ratio"] = Median(cpuRatios);
}
BENCHMARK(BM_FingerAgainstRaw)
    ->Arg(1024)
    ->Arg(300 * 1024)
    ->Arg(64 * 1024 * 1024)
    ->UseManualTime()
    ->MinTime(1.0)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
