// A whole query of the component over loopback, against a small server that
// answers every connection with a response of the given size and closes.
// The component first: the C library's socket headers define macros that
// would clash with the Windows Sockets names it declares.
#include "platform/forms.h"
#include "vennick/vennick.h"
// clang-format off
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>
// clang-format on

namespace {

// Serves one connection after another on one thread, so that the measured
// time is the client's round trip rather than the server's start-up.
class TBenchServer {
 public:
  explicit TBenchServer(std::string Response) : FResponse(std::move(Response)) {
    FListen = ::socket(PF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::sockaddr_in a{};
    a.sin_family = PF_INET;
    a.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    bind(FListen, reinterpret_cast<::sockaddr*>(&a), sizeof a);
    listen(FListen, 64);
    socklen_t len = sizeof a;
    getsockname(FListen, reinterpret_cast<::sockaddr*>(&a), &len);
    FPort = ::ntohs(a.sin_port);
    FStop = eventfd(0, EFD_CLOEXEC);
    FThread = std::thread([this] { Serve(); });
  }
  ~TBenchServer() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(FStop, &one, sizeof one);
    FThread.join();
    close(FListen);
    close(FStop);
  }
  std::uint16_t Port() const { return FPort; }

 private:
  void Serve() {
    for (;;) {
      pollfd p[2] = {{FListen, POLLIN, 0}, {FStop, POLLIN, 0}};
      if (poll(p, 2, -1) <= 0 || p[1].revents) return;
      const int fd = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // The query line, then the whole response and a graceful close.
      char buf[512];
      std::string query;
      while (query.find('\n') == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        query.append(buf, static_cast<std::size_t>(n));
      }
      std::size_t sent = 0;
      while (sent < FResponse.size()) {
        const ssize_t n = ::send(fd, FResponse.data() + sent, FResponse.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      shutdown(fd, SHUT_WR);
      while (::recv(fd, buf, sizeof buf, 0) > 0) {
      }
      close(fd);
    }
  }

  std::string FResponse;
  int FListen = -1;
  int FStop = -1;
  std::uint16_t FPort = 0;
  std::thread FThread;
};

void BM_FingerRoundTrip(benchmark::State& State) {
  const auto size = static_cast<std::size_t>(State.range(0));
  std::string response;
  while (response.size() < size) response += "Login: user\tName: A User\r\n";
  response.resize(size);
  TBenchServer server(response);
  TVennick v(nullptr);
  v.SetFingerPort(server.Port());
  for (auto _ : State) {
    const AnsiString got = v.DoFinger("127.0.0.1", "user");
    if (got.size() != size) {
      State.SkipWithError(("short response: " + std::to_string(got.size())).c_str());
      break;
    }
    benchmark::DoNotOptimize(got.data());
    // A host turns its loop between two queries; that delivers what the last
    // one left queued (its FD_CLOSE), which would otherwise end the next
    // query's first wait.
    Application->ProcessMessages();
  }
  State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations()) * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_FingerRoundTrip)->Arg(1024)->Arg(300 * 1024)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
