// vennick against finger(1) itself. finger(1) only talks to port 79, so the
// comparison runs in a private network namespace of its own, where a small
// server on 127.0.0.1:79 answers both clients with the same bytes. Where no
// namespace can be made (no privilege) or finger(1) is missing, it is skipped.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "output_cases.h"
#include "process.h"
#include "support/posix_process.h"

namespace {

constexpr const char* Finger = "/usr/bin/finger";
// Ends a complete report, so that a child that died half-way cannot pass as
// one that found no difference.
constexpr const char* CompletedMark = "compared\n";

std::string Visible(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

bool BringLoopbackUp() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  close(fd);
  return ok;
}

// Both clients run in the C locale (the test tools' default): there vennick
// prints what finger(1) prints, byte for byte.

// Serves Count connections on the listener: reads the query line, keeps it,
// sends Response and closes gracefully.
std::vector<std::string> Serve(int Listener, int Count, const std::string& Response) {
  std::vector<std::string> queries;
  for (int i = 0; i < Count; ++i) {
    pollfd p{Listener, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) break;
    const int fd = accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
    std::string q;
    char buf[512];
    while (q.find('\n') == std::string::npos) {
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      q.append(buf, static_cast<std::size_t>(n));
    }
    send(fd, Response.data(), Response.size(), MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
    while (recv(fd, buf, sizeof buf, 0) > 0) {
    }
    close(fd);
    queries.push_back(q);
  }
  return queries;
}

struct TRun {
  std::vector<std::string> Queries;
  apps_test::TResult Result;
};

TRun RunAgainst(int Listener, const std::string& Program, const std::vector<std::string>& Args, int Connections,
                const std::string& Response) {
  TRun run;
  std::thread server([&] { run.Queries = Serve(Listener, Connections, Response); });
  std::vector<std::string> argv = {Program};
  argv.insert(argv.end(), Args.begin(), Args.end());
  run.Result = apps_test::RunProgram(argv);
  server.join();
  return run;
}

struct TCompared {
  std::string Name;
  std::vector<std::string> Args;
  int Connections;
  std::string Response;
  const std::string* Pinned = nullptr;  // what the client suite expects printed
};

// Runs in the child, inside the new namespace. Returns the differences found,
// or "SKIP ..." when the comparison cannot run here.
std::string CompareInNamespace(const std::vector<TCompared>& Cases) {
  if (access(Finger, X_OK) != 0) return "SKIP finger(1) is not installed (scripts/setup installs it)";
  if (unshare(CLONE_NEWNET) != 0) return std::string("SKIP no private network namespace: ") + std::strerror(errno);
  if (!BringLoopbackUp()) return "SKIP cannot bring up loopback in the namespace";
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(79);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 8) != 0)
    return "SKIP cannot listen on port 79 in the namespace";

  std::string differences;
  for (const TCompared& c : Cases) {
    const TRun finger = RunAgainst(listener, Finger, c.Args, c.Connections, c.Response);
    const TRun ours = RunAgainst(listener, apps_test::Tool("vennick"), c.Args, c.Connections, c.Response);
    auto differ = [&](const char* What, const std::string& Theirs, const std::string& Mine) {
      if (Theirs != Mine)
        differences +=
            c.Name + ": " + What + ": finger(1) \"" + Visible(Theirs) + "\", vennick \"" + Visible(Mine) + "\"\n";
    };
    differ("connections", std::to_string(finger.Queries.size()), std::to_string(ours.Queries.size()));
    for (std::size_t i = 0; i < finger.Queries.size() && i < ours.Queries.size(); ++i)
      differ("query line", finger.Queries[i], ours.Queries[i]);
    differ("output", finger.Result.Out, ours.Result.Out);
    // The pinned table is what the client suite holds vennick to everywhere,
    // also where this comparison cannot run; it must be finger(1)'s truth.
    if (c.Pinned != nullptr) differ("pinned output", finger.Result.Out, *c.Pinned);
    differ("status", std::to_string(finger.Result.Status), std::to_string(ours.Result.Status));
  }
  close(listener);
  return differences + CompletedMark;
}

std::string InChild(const std::vector<TCompared>& Cases) {
  return testkit::posix_process::InChildProcess([&] { return CompareInNamespace(Cases); });
}

TEST(FingerOracle, SameQueryLinesAndSameOutputAsFinger) {
  std::vector<TCompared> cases = {
      {"user", {"bob@127.0.0.1"}, 1, "hello\r\n"},
      {"list", {"@127.0.0.1"}, 1, "hello\r\n"},
      {"long list", {"-l", "@127.0.0.1"}, 1, "hello\r\n"},
      {"long user", {"-l", "bob@127.0.0.1"}, 1, "hello\r\n"},
      {"forwarding", {"bob@far@127.0.0.1"}, 1, "hello\r\n"},
      {"by name", {"bob@localhost"}, 1, "hello\r\n"},
      {"two targets", {"ann@127.0.0.1", "@127.0.0.1"}, 2, "hello\r\n"},
      // finger(1)'s other options: the short form, exact names, and either
      // with the long form.
      {"short", {"-s", "bob@127.0.0.1"}, 1, "hello\r\n"},
      {"exact names", {"-m", "bob@127.0.0.1"}, 1, "hello\r\n"},
      {"short then long", {"-s", "-l", "bob@127.0.0.1"}, 1, "hello\r\n"},
      {"long then short", {"-l", "-s", "@127.0.0.1"}, 1, "hello\r\n"},
      {"grouped", {"-lms", "bob@127.0.0.1"}, 1, "hello\r\n"},
  };
  for (const auto& o : apps_test::OutputCases) cases.push_back({o.Name, {"u@127.0.0.1"}, 1, o.Response, &o.Printed});
  const std::string report = InChild(cases);
  if (report.rfind("SKIP ", 0) == 0) GTEST_SKIP() << report.substr(5);
  EXPECT_EQ(report, CompletedMark);
}

}  // namespace
