// What is private to the POSIX backend's socket layer, beside what Windows
// Sockets promises (socket_contract_test.cpp, on every backend): its
// read-ahead, its message pump's sleep, its lookups written on dispatch, the
// layout of its host records and its table of errno values.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hostrecord.h"
#include "internal.h"
#include "platform/forms.h"
#include "support/backend.h"
#include "support/helpers.h"
#include "support/scripted_server.h"
#include "support/socket_notes.h"

namespace {

using testkit::PrintTo;

using namespace std::chrono_literals;
using winsock::SOCKET;

using testkit::Loopback;
using testkit::TNote;
using testkit::WM_HOST;
using testkit::WM_SOCKET;

using WinsockTest = testkit::TPeeredSockets;

// An answer longer than the layer fetches at once, read 1024 bytes at a time
// as the component reads: the bytes come whole and in order, FIONREAD counts
// what the layer has fetched and not yet handed out, every recv that leaves
// data waiting brings exactly one FD_READ, and FD_CLOSE comes once, after the
// last byte.
TEST_F(WinsockTest, ALongAnswerReadInSmallPiecesKeepsTheNotificationRules) {
  testkit::raw::TSocket peer;
  const SOCKET s = Connect(peer);
  std::string sent(1500000, '\0');
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>('a' + i % 26);
  std::thread sender([&] {
    testkit::SendAll(peer, sent);
    testkit::raw::ShutdownSend(peer);
  });
  ASSERT_EQ(Arm(s, winsock::FD_READ | winsock::FD_CLOSE), 0);
  Application->ProcessMessages();  // what the arming posted
  std::string got;
  std::size_t readAtClose = 0;
  int leftWaiting = 0, wrongFdReads = 0;
  char buf[1024];
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (readAtClose == 0 && std::chrono::steady_clock::now() < deadline) {
    const int n = winsock::recv(s, buf, sizeof buf, 0);
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    winsock::u_long waiting = 0;
    ASSERT_EQ(winsock::ioctlsocket(s, winsock::FIONREAD, &waiting), 0);
    const int before = Count(winsock::FD_READ);
    Application->ProcessMessages();
    if (waiting > 0) {
      ++leftWaiting;
      wrongFdReads += Count(winsock::FD_READ) - before != 1;
    }
    if (Has(winsock::FD_CLOSE)) readAtClose = got.size();
  }
  sender.join();
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent);
  EXPECT_GT(leftWaiting, 1000);
  EXPECT_EQ(wrongFdReads, 0);
  EXPECT_EQ(readAtClose, sent.size()) << "FD_CLOSE while data was unread";
  Settle();
  EXPECT_EQ(Count(winsock::FD_CLOSE), 1);
  EXPECT_EQ(winsock::recv(s, buf, sizeof buf, 0), 0);
}

// A peer that takes the connection and resets it before the layer has looked:
// the connection was made (a refusal is another outcome), so it is reported
// as made, and then as reset.
TEST_F(WinsockTest, AConnectionResetBeforeTheLayerLooksIsMadeThenClosed10054) {
  testkit::TPeerListener listener;
  const SOCKET s = NewSocket();
  winsock::u_long nonBlocking = 1;
  ASSERT_EQ(winsock::ioctlsocket(s, winsock::FIONBIO, &nonBlocking), 0);
  const auto to = Loopback(listener.Port());
  EXPECT_EQ(winsock::connect(s, reinterpret_cast<const winsock::sockaddr*>(&to), sizeof to), winsock::SOCKET_ERROR);
  EXPECT_EQ(winsock::WSAGetLastError(), winsock::WSAEWOULDBLOCK);
  const testkit::raw::TSocket peer = listener.Accept();
  ASSERT_NE(peer, testkit::raw::NoSocket);
  testkit::raw::ResetOnClose(peer);
  testkit::raw::Close(peer);
  ASSERT_EQ(Arm(s, winsock::FD_CONNECT | winsock::FD_READ | winsock::FD_CLOSE), 0);
  ASSERT_TRUE(PumpUntil([&] { return Has(winsock::FD_CLOSE); }));
  Settle();
  EXPECT_EQ(Notes, (std::vector<TNote>{{WM_SOCKET, s, winsock::FD_CONNECT, 0},
                                       {WM_SOCKET, s, winsock::FD_CLOSE, winsock::WSAECONNRESET}}));
  char buf[16];
  EXPECT_EQ(winsock::recv(s, buf, sizeof buf, 0), winsock::SOCKET_ERROR);
  EXPECT_EQ(winsock::WSAGetLastError(), winsock::WSAECONNRESET);
}

// Handles that were never made (the layer's start at 0x100, in steps of four).
TEST_F(WinsockTest, AsyncSelectOnAHandleThatWasNeverMadeFails10038) {
  for (SOCKET s : {SOCKET{0}, SOCKET{12345}}) {
    SCOPED_TRACE(s);
    winsock::WSASetLastError(0);
    EXPECT_EQ(Arm(s, winsock::FD_READ | winsock::FD_CLOSE), winsock::SOCKET_ERROR);
    EXPECT_EQ(winsock::WSAGetLastError(), winsock::WSAENOTSOCK);
  }
}

// An idle armed socket leaves HandleMessage asleep; the peer's bytes wake it.
TEST_F(WinsockTest, HandleMessageSleepsOnArmedSocketsUntilTheirEventComes) {
  testkit::raw::TSocket peer, other;
  const SOCKET s = Connect(peer);
  const SOCKET quiet = Connect(other);
  ASSERT_EQ(Arm(s, winsock::FD_READ | winsock::FD_WRITE | winsock::FD_CLOSE), 0);
  ASSERT_EQ(Arm(quiet, winsock::FD_READ | winsock::FD_WRITE | winsock::FD_CLOSE), 0);
  Application->ProcessMessages();
  ASSERT_EQ(Count(winsock::FD_WRITE), 2);
  Notes.clear();

  std::thread later([&] {
    std::this_thread::sleep_for(30ms);
    testkit::SendAll(peer, "wake");
  });
  SetTimer(FWnd, 1, 5000);  // only so that a fault cannot hang the test
  Application->HandleMessage();
  later.join();
  KillTimer(FWnd, 1);
  EXPECT_EQ(Notes, (std::vector<TNote>{{WM_SOCKET, s, winsock::FD_READ, 0}}));
}

// ---------------------------------------------------------------------------
// Lookups.

using LookupTest = testkit::TLookups;

// The threads of this process.
int Threads() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// A thousand lookups at once run on a few workers of the layer's own, not on
// a thread each. A long hosts file, the name at its end, makes each lookup
// last long enough for threads of their own to pile up.
TEST_F(LookupTest, AThousandLookupsAtOnceRunOnAFewThreads) {
  std::string hosts;
  for (int i = 0; i < 20000; ++i)
    hosts +=
        "10.1." + std::to_string(i / 200) + "." + std::to_string(i % 200) + " h" + std::to_string(i) + ".example\n";
  hosts += "127.0.0.1 last.example\n";
  const std::string report = testkit::WithHostsFile(hosts, [&] {
    constexpr std::size_t Count = 1000;
    // A thread made and joined first: a runtime that starts a helper thread
    // of its own with the first one a process makes (ThreadSanitizer's) has
    // done so before the count.
    std::thread([] {}).join();
    const int before = Threads();
    std::vector<std::unique_ptr<char[]>> buffers;
    for (std::size_t i = 0; i < Count; ++i) {
      buffers.push_back(std::make_unique<char[]>(winsock::MAXGETHOSTSTRUCT));
      winsock::WSAAsyncGetHostByName(FWnd, WM_HOST, "last.example", buffers.back().get(), winsock::MAXGETHOSTSTRUCT);
    }
    int most = Threads();
    const bool ended = PumpUntil(
        [&] {
          most = std::max(most, Threads());
          return Notes.size() == Count;
        },
        120s);
    int failed = 0;
    for (const TNote& n : Notes) failed += n.Error != 0;
    return std::string(ended ? "" : "not all ended; ") + std::to_string(failed) + " failed; " +
           (most - before <= 4 ? "at most four threads more" : std::to_string(most - before) + " threads more");
  });
  if (report.rfind("SKIP ", 0) == 0) GTEST_SKIP() << report.substr(5);
  EXPECT_EQ(report, "0 failed; at most four threads more");
}

// The window goes away while the lookup runs: its completion is dropped with
// the window, and the buffer, which may be gone too, is never written.
TEST_F(LookupTest, AWindowDeallocatedDuringTheLookupGetsNothingWritten) {
  const winsock::HANDLE h = Start("localhost");
  DeallocateHWnd(FWnd);
  std::this_thread::sleep_for(300ms);
  Application->ProcessMessages();
  OpenWindow();
  Settle();
  EXPECT_TRUE(Notes.empty());
  EXPECT_TRUE(Untouched());
  // The dropped completion took the request with it.
  EXPECT_EQ(winsock::WSACancelAsyncRequest(h), winsock::SOCKET_ERROR);
}

// Windows refuses a lookup, as any call, before WSAStartup (10093). The
// process's starts are given back to none first, which only a layer of our own
// allows: under Windows the test kit's own sockets share the count and keep it
// up until the process ends.
TEST(SocketStartup, EveryCallBeforeWSAStartupFails10093) {
  int given = 0;
  while (winsock::WSACleanup() == 0) ++given;
  EXPECT_EQ(winsock::WSAGetLastError(), winsock::WSANOTINITIALISED);
  const HWND wnd = AllocateHWnd(TWndMethod());
  char buffer[winsock::MAXGETHOSTSTRUCT + 1] = {};
  winsock::WSASetLastError(0);
  EXPECT_EQ(winsock::WSAAsyncGetHostByName(wnd, WM_HOST, "localhost", buffer, sizeof buffer), nullptr);
  EXPECT_EQ(winsock::WSAGetLastError(), winsock::WSANOTINITIALISED);
  winsock::WSASetLastError(0);
  EXPECT_EQ(winsock::socket(winsock::AF_INET, winsock::SOCK_STREAM, 0), winsock::INVALID_SOCKET);
  EXPECT_EQ(winsock::WSAGetLastError(), winsock::WSANOTINITIALISED);
  DeallocateHWnd(wnd);
  winsock::WSAData data;
  for (int i = 0; i < given; ++i) winsock::WSAStartup(0x0101, &data);
}

TEST(HostRecord, LaysOutNameAliasesAndEveryAddressInsideTheBuffer) {
  posix::THostResult r{"host.example", {"alias1", "a2"}, {{{10, 0, 0, 1}}, {{192, 168, 1, 2}}, {{127, 0, 0, 1}}}};
  alignas(8) char buf[1025];
  std::memset(buf, 0x5A, sizeof buf);
  const int used = posix::WriteHostEntry(r, buf, sizeof buf);
  ASSERT_GT(used, 0);
  ASSERT_LE(used, static_cast<int>(sizeof buf));
  EXPECT_EQ(static_cast<unsigned char>(buf[used]), 0x5A) << "wrote past the bytes it reports";

  winsock::hostent h;
  std::memcpy(&h, buf, sizeof h);
  EXPECT_STREQ(h.h_name, "host.example");
  EXPECT_EQ(h.h_addrtype, winsock::AF_INET);
  EXPECT_EQ(h.h_length, 4);
  std::vector<std::string> aliases;
  for (char** a = h.h_aliases; *a != nullptr; ++a) aliases.emplace_back(*a);
  EXPECT_EQ(aliases, (std::vector<std::string>{"alias1", "a2"}));
  std::vector<std::vector<int>> addrs;
  for (char** a = h.h_addr_list; *a != nullptr; ++a) {
    const auto* p = reinterpret_cast<const unsigned char*>(*a);
    addrs.emplace_back(p, p + 4);
    EXPECT_GE(*a, buf);
    EXPECT_LE(*a + 4, buf + used);
  }
  EXPECT_EQ(addrs, (std::vector<std::vector<int>>{{10, 0, 0, 1}, {192, 168, 1, 2}, {127, 0, 0, 1}}));

  // It fits exactly in the bytes it reported, and not in one fewer; a record
  // that does not fit leaves the buffer as it was.
  alignas(8) char exact[1025];
  EXPECT_EQ(posix::WriteHostEntry(r, exact, used), used);
  std::memset(buf, 0x5A, sizeof buf);
  EXPECT_EQ(posix::WriteHostEntry(r, buf, used - 1), -1);
  for (char c : buf) ASSERT_EQ(static_cast<unsigned char>(c), 0x5A);
  EXPECT_EQ(posix::WriteHostEntry(r, buf, 0), -1);

  posix::THostResult big{std::string(2000, 'n'), {}, {{{1, 2, 3, 4}}}};
  EXPECT_EQ(posix::WriteHostEntry(big, buf, sizeof buf), -1);
  for (char c : buf) ASSERT_EQ(static_cast<unsigned char>(c), 0x5A);
}

struct TErrnoCase {
  const char* Name;
  int Errno;
  int WSA;
};

class ErrnoTable : public ::testing::TestWithParam<TErrnoCase> {};

TEST_P(ErrnoTable, MapsToTheWindowsSocketsNumber) { EXPECT_EQ(posix::ErrnoToWSA(GetParam().Errno), GetParam().WSA); }

// Every entry of the table, each number written out from the Windows Sockets
// list of error codes rather than taken from our own constants, so that a
// constant or an entry that is off by one shows here; an errno the table does
// not know is an invalid argument.
INSTANTIATE_TEST_SUITE_P(
    WSA, ErrnoTable,
    ::testing::Values(
        TErrnoCase{"None", 0, 0}, TErrnoCase{"EINTR", EINTR, 10004}, TErrnoCase{"EBADF", EBADF, 10038},
        TErrnoCase{"EACCES", EACCES, 10013}, TErrnoCase{"EPERM", EPERM, 10013}, TErrnoCase{"EFAULT", EFAULT, 10014},
        TErrnoCase{"EINVAL", EINVAL, 10022}, TErrnoCase{"EMFILE", EMFILE, 10024}, TErrnoCase{"ENFILE", ENFILE, 10024},
        TErrnoCase{"EWOULDBLOCK", EWOULDBLOCK, 10035}, TErrnoCase{"EINPROGRESS", EINPROGRESS, 10036},
        TErrnoCase{"EALREADY", EALREADY, 10037}, TErrnoCase{"ENOTSOCK", ENOTSOCK, 10038},
        TErrnoCase{"EDESTADDRREQ", EDESTADDRREQ, 10039}, TErrnoCase{"EMSGSIZE", EMSGSIZE, 10040},
        TErrnoCase{"EPROTOTYPE", EPROTOTYPE, 10041}, TErrnoCase{"ENOPROTOOPT", ENOPROTOOPT, 10042},
        TErrnoCase{"EPROTONOSUPPORT", EPROTONOSUPPORT, 10043}, TErrnoCase{"ESOCKTNOSUPPORT", ESOCKTNOSUPPORT, 10044},
        TErrnoCase{"EOPNOTSUPP", EOPNOTSUPP, 10045}, TErrnoCase{"EPFNOSUPPORT", EPFNOSUPPORT, 10046},
        TErrnoCase{"EAFNOSUPPORT", EAFNOSUPPORT, 10047}, TErrnoCase{"EADDRINUSE", EADDRINUSE, 10048},
        TErrnoCase{"EADDRNOTAVAIL", EADDRNOTAVAIL, 10049}, TErrnoCase{"ENETDOWN", ENETDOWN, 10050},
        TErrnoCase{"ENETUNREACH", ENETUNREACH, 10051}, TErrnoCase{"ENETRESET", ENETRESET, 10052},
        TErrnoCase{"ECONNABORTED", ECONNABORTED, 10053}, TErrnoCase{"ECONNRESET", ECONNRESET, 10054},
        TErrnoCase{"EPIPE", EPIPE, 10054}, TErrnoCase{"ENOBUFS", ENOBUFS, 10055}, TErrnoCase{"ENOMEM", ENOMEM, 10055},
        TErrnoCase{"EISCONN", EISCONN, 10056}, TErrnoCase{"ENOTCONN", ENOTCONN, 10057},
        TErrnoCase{"ESHUTDOWN", ESHUTDOWN, 10058}, TErrnoCase{"ETIMEDOUT", ETIMEDOUT, 10060},
        TErrnoCase{"ECONNREFUSED", ECONNREFUSED, 10061}, TErrnoCase{"EHOSTDOWN", EHOSTDOWN, 10064},
        TErrnoCase{"EHOSTUNREACH", EHOSTUNREACH, 10065}, TErrnoCase{"UnknownIsInvalidArgument", ENOENT, 10022}),
    [](const ::testing::TestParamInfo<TErrnoCase>& p) { return std::string(p.param.Name); });

}  // namespace
