// The socket suites' common ground: a hidden window that records every
// notification it gets, the sockets a case made (closed after it), and the
// turns of the message loop with which a case waits for a notification or
// gives one that should not come every chance to show.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <thread>
#include <vector>

#include "platform/forms.h"
#include "platform/winsock.h"

namespace testkit {

constexpr winsock::u_int WM_SOCKET = WM_USER;
constexpr winsock::u_int WM_HOST = WM_USER + 2;

struct TNote {
  Cardinal Msg;
  Cardinal WParam;
  int Event;
  int Error;
  friend bool operator==(const TNote&, const TNote&) = default;
};

inline std::ostream& operator<<(std::ostream& o, const TNote& n) {
  return o << "{" << n.Msg << ", " << n.WParam << ", event " << n.Event << ", error " << n.Error << "}";
}

inline winsock::sockaddr_in Loopback(std::uint16_t Port, winsock::u_long Address = winsock::inet_addr("127.0.0.1")) {
  winsock::sockaddr_in a{};
  a.sin_family = winsock::AF_INET;
  a.sin_port = winsock::htons(Port);
  a.sin_addr.s_addr = Address;
  return a;
}

class TNotifiedSockets : public ::testing::Test {
 protected:
  void SetUp() override {
    winsock::WSAData data;
    ASSERT_EQ(winsock::WSAStartup(0x0101, &data), 0);
    OpenWindow();
  }
  void OpenWindow() { FWnd = AllocateHWnd(TWndMethod::Of<&TNotifiedSockets::WndProc>(this)); }
  void TearDown() override {
    for (winsock::SOCKET s : FSockets) winsock::closesocket(s);
    ClosePeers();
    DeallocateHWnd(FWnd);
    winsock::WSACleanup();
  }
  // The peers' side of a case's connections, closed after its sockets.
  virtual void ClosePeers() {}

  void WndProc(TMessage& M) {
    Notes.push_back(TNote{M.Msg, M.WParam, winsock::WSAGETSELECTEVENT(M.LParam), winsock::WSAGETSELECTERROR(M.LParam)});
  }

  winsock::SOCKET NewSocket() {
    const winsock::SOCKET s = winsock::socket(winsock::AF_INET, winsock::SOCK_STREAM, winsock::IPPROTO_TCP);
    EXPECT_NE(s, winsock::INVALID_SOCKET);
    FSockets.push_back(s);
    return s;
  }
  int Arm(winsock::SOCKET s, std::int32_t Events) { return winsock::WSAAsyncSelect(s, FWnd, WM_SOCKET, Events); }

  // Turns the message loop until Done holds; the deadline only keeps a fault
  // from hanging the test.
  bool PumpUntil(const std::function<bool()>& Done, std::chrono::seconds Limit = std::chrono::seconds(5)) {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + Limit;
    for (;;) {
      Application->ProcessMessages();
      if (Done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
  }
  // Turns the loop for a while, so that a notification that should not come
  // has every chance to show.
  void Settle() {
    using namespace std::chrono_literals;
    const auto until = std::chrono::steady_clock::now() + 150ms;
    while (std::chrono::steady_clock::now() < until) {
      Application->ProcessMessages();
      std::this_thread::sleep_for(2ms);
    }
  }
  int Count(int Event) const {
    int n = 0;
    for (const TNote& note : Notes) n += note.Event == Event;
    return n;
  }
  bool Has(int Event) const { return Count(Event) > 0; }
  TNote Last(int Event) const {
    for (auto it = Notes.rbegin(); it != Notes.rend(); ++it)
      if (it->Event == Event) return *it;
    return TNote{};
  }
  // Waits until Bytes bytes are waiting for the socket.
  bool WaitWaiting(winsock::SOCKET s, winsock::u_long Bytes) {
    return PumpUntil([&] {
      winsock::u_long n = 0;
      return winsock::ioctlsocket(s, winsock::FIONREAD, &n) == 0 && n >= Bytes;
    });
  }

  HWND FWnd = nullptr;
  std::vector<TNote> Notes;
  std::vector<winsock::SOCKET> FSockets;
};

}  // namespace testkit
