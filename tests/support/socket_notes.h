// The socket suites' common ground: a hidden window that records every
// notification it gets, the sockets a case made (closed after it), the turns
// of the message loop with which a case waits for a notification or gives one
// that should not come every chance to show, the peers of a case's
// connections (the machine's own sockets) and a lookup's buffer.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/forms.h"
#include "platform/winsock.h"
#include "support/backend.h"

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

// A listening socket of the machine's own on 127.0.0.1.
class TPeerListener {
 public:
  TPeerListener() : FListen(raw::ListenOnLoopback(FPort, 8)) {}
  ~TPeerListener() { raw::Close(FListen); }
  TPeerListener(const TPeerListener&) = delete;
  TPeerListener& operator=(const TPeerListener&) = delete;
  std::uint16_t Port() const { return FPort; }
  raw::TSocket Accept() { return raw::Accept(FListen); }

 private:
  std::uint16_t FPort = 0;
  raw::TSocket FListen;
};

inline void SendAll(raw::TSocket Peer, const std::string& Bytes) {
  std::size_t sent = 0;
  while (sent < Bytes.size()) {
    const long n = raw::Send(Peer, Bytes.data() + sent, Bytes.size() - sent);
    ASSERT_GT(n, 0);
    sent += static_cast<std::size_t>(n);
  }
}

// The case's sockets with the peers of their connections, which are closed
// after them.
class TPeeredSockets : public TNotifiedSockets {
 protected:
  void ClosePeers() override {
    for (raw::TSocket p : FPeers) raw::Close(p);
  }

  raw::TSocket Keep(raw::TSocket Peer) {
    if (Peer != raw::NoSocket) FPeers.push_back(Peer);
    return Peer;
  }
  // The peer goes away with a reset, and is not closed again.
  void Reset(raw::TSocket Peer) {
    raw::ResetOnClose(Peer);
    raw::Close(Peer);
    std::erase(FPeers, Peer);
  }

  // A connection in notification mode with its peer; FD_CONNECT has been
  // seen and the notes are cleared.
  winsock::SOCKET Connect(raw::TSocket& Peer) {
    TPeerListener listener;
    const winsock::SOCKET s = NewSocket();
    EXPECT_EQ(Arm(s, winsock::FD_CONNECT | winsock::FD_CLOSE), 0);
    const auto to = Loopback(listener.Port());
    EXPECT_EQ(winsock::connect(s, reinterpret_cast<const winsock::sockaddr*>(&to), sizeof to), winsock::SOCKET_ERROR);
    EXPECT_EQ(winsock::WSAGetLastError(), winsock::WSAEWOULDBLOCK);
    Peer = Keep(listener.Accept());
    EXPECT_NE(Peer, raw::NoSocket);
    EXPECT_TRUE(PumpUntil([&] { return Has(winsock::FD_CONNECT); }));
    Notes.clear();
    return s;
  }
  int Cancel(winsock::SOCKET s) { return winsock::WSAAsyncSelect(s, FWnd, 32, 0); }

  std::vector<raw::TSocket> FPeers;
};

// Lookups into a buffer of the case's own, which starts cleared.
class TLookups : public TPeeredSockets {
 protected:
  alignas(winsock::hostent) char Buffer[winsock::MAXGETHOSTSTRUCT + 1] = {};
  bool Untouched() const {
    for (char c : Buffer)
      if (c != 0) return false;
    return true;
  }
  winsock::HANDLE Start(const char* Name, int Length = static_cast<int>(sizeof Buffer)) {
    winsock::HANDLE h = winsock::WSAAsyncGetHostByName(FWnd, WM_HOST, Name, Buffer, Length);
    EXPECT_NE(h, nullptr);
    return h;
  }
  // After a cancel: a second lookup, not cancelled, shows the loop turned past
  // the first; its end is the only one, and the first lookup's buffer stays
  // as it was.
  void ExpectOnlyALaterLookupEnds() {
    alignas(winsock::hostent) char other[winsock::MAXGETHOSTSTRUCT + 1];
    winsock::HANDLE later = winsock::WSAAsyncGetHostByName(FWnd, WM_HOST, "localhost", other, sizeof other);
    ASSERT_TRUE(PumpUntil([&] { return !Notes.empty(); }));
    Settle();
    ASSERT_EQ(Notes.size(), 1u);
    EXPECT_EQ(Notes[0].WParam, static_cast<Cardinal>(reinterpret_cast<std::uintptr_t>(later)));
    EXPECT_TRUE(Untouched());
  }
};

}  // namespace testkit
