// The test kit's own table of socket calls (winsock::TSocketFunctions), put in
// place of the layer's before any suite runs: it counts the sockets that are
// open, slows lookups down where asked, and lets one test watch or break the
// calls the component makes. Each entry passes on to the table it replaced,
// so on every backend the calls still reach the real layer.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "platform/winsock.h"

namespace testkit {

// How many sockets made through the layer are open (made and not yet closed).
int OpenSocketCount();

// Makes every lookup started from now on end no sooner than this many
// milliseconds after it started, a slow name server; 0 restores. The lookup
// itself is the layer's, started once the time has passed; its end reaches the
// caller with the handle the caller was given. A cancel before then starts
// nothing.
void SetLookupDelay(int Milliseconds);

// While set, a cancel of a slowed-down lookup returns 0 and cancels nothing:
// the lookup still writes its buffer and posts its end, as when it ended
// just before the cancel (and as Wine's wsock32 always does); and the table
// says so (winsock::CancelledLookupsNeverWrite is false), as Windows' does.
void SetCancelIgnored(bool Ignored);

// While not 0, every lookup ends at once with this error (WSAHOST_NOT_FOUND,
// say) and its buffer untouched, as the layer's own lookup of a name that does
// not exist ends: the suites ask no name server for such a name. 0 restores.
void SetLookupFailure(int Error);

// How many ends of slowed-down lookups have been posted after a cancel that
// did not stop them.
int LateLookupEnds();

// How many slowed-down lookups have been asked for so far: a test that waits
// for one to be under way looks here.
int SlowLookupsStarted();

// While not empty, every lookup is answered at once with these addresses (in
// this order, four bytes each in network order) under the name asked, as a
// name server with several addresses for one name would answer; empty
// restores the layer's own lookups.
void SetLookupAnswer(std::vector<std::array<unsigned char, 4>> Addresses);

// What one test sees of the calls, and how it breaks them, for as long as it
// lives; one at a time.
class TSocketWatch {
 public:
  TSocketWatch();
  ~TSocketWatch();
  TSocketWatch(const TSocketWatch&) = delete;
  TSocketWatch& operator=(const TSocketWatch&) = delete;

  struct TReceive {
    int Asked;  // the length passed
    int Got;    // what recv returned
    bool operator==(const TReceive&) const = default;
  };
  // Every recv on the socket, in order.
  std::vector<TReceive> Receives;
  // Every call made through the table, in order, each with what tells it
  // apart: "socket", "closesocket", "connect", "send N", "recv N",
  // "ioctlsocket FIONBIO V" (or "ioctlsocket FIONREAD"), "WSAAsyncSelect MSG
  // EVENTS", "WSAAsyncGetHostByName", "WSACancelAsyncRequest".
  std::vector<std::string> Calls;
  // Runs before each of those calls passes on, with its text: a test makes
  // the peer do something at an exact point of the component's calls.
  std::function<void(const std::string&)> BeforeCall;
  // Runs after each closesocket that succeeded.
  std::function<void(winsock::SOCKET)> OnClosed;
  // The next this many cancels of a socket's notifications (WSAAsyncSelect
  // with an empty event set) fail with CancelError, touching nothing; so do
  // the next FailArmings armings (any other event set), with ArmingError.
  int FailCancels = 0;
  int CancelError = winsock::WSAEINVAL;
  int FailArmings = 0;
  int ArmingError = winsock::WSAEINVAL;
  // The next this many calls of socket fail with SocketError, making nothing.
  int FailSockets = 0;
  int SocketError = winsock::WSAENOBUFS;
};

}  // namespace testkit
