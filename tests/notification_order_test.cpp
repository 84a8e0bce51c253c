// Socket notifications in the queue, as Windows Sockets posts them: every
// re-enabling that finds its event's condition still holding posts a message
// of its own, also while an earlier one for the same event waits undispatched
// (nothing is folded), and they keep their order among the other messages.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/forms.h"
#include "platform/winsock.h"
#include "support/backend.h"
#include "support/helpers.h"

namespace {

using namespace std::chrono_literals;
using winsock::SOCKET;

constexpr Cardinal WM_SOCKET = WM_USER;
constexpr Cardinal WM_OTHER = WM_USER + 7;

struct TNote {
  Cardinal Msg;
  Cardinal WParam;
  int Event;
  friend bool operator==(const TNote&, const TNote&) = default;
};

std::ostream& operator<<(std::ostream& o, const TNote& n) {
  return o << "{" << n.Msg << ", " << n.WParam << ", " << n.Event << "}";
}

class NotificationQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    winsock::WSAData data;
    ASSERT_EQ(winsock::WSAStartup(0x0101, &data), 0);
    FWnd = AllocateHWnd(TWndMethod::Of<&NotificationQueue::WndProc>(this));
    std::uint16_t port = 0;
    FListen = testkit::raw::ListenOnLoopback(port, 4);
    FSocket = testkit::ConnectedSocket(port);
    FPeer = testkit::raw::Accept(FListen);
    ASSERT_NE(FPeer, testkit::raw::NoSocket);
  }
  void TearDown() override {
    winsock::closesocket(FSocket);
    testkit::raw::Close(FPeer);
    testkit::raw::Close(FListen);
    DeallocateHWnd(FWnd);
    winsock::WSACleanup();
  }
  void WndProc(TMessage& M) {
    Notes.push_back(TNote{M.Msg, M.WParam, M.Msg == WM_SOCKET ? winsock::WSAGETSELECTEVENT(M.LParam) : 0});
  }
  // Sends Bytes from the peer and waits, dispatching nothing, until the
  // socket has them all.
  void PeerSends(std::size_t Bytes) {
    const std::string text(Bytes, 'x');
    ASSERT_EQ(testkit::raw::Send(FPeer, text.data(), text.size()), static_cast<long>(Bytes));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    winsock::u_long waiting = 0;
    while (winsock::ioctlsocket(FSocket, winsock::FIONREAD, &waiting) == 0 && waiting < Bytes &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    ASSERT_EQ(waiting, Bytes);
  }
  int Receive(int Length) {
    char buffer[1024];
    return winsock::recv(FSocket, buffer, Length, 0);
  }
  // Lets whatever the layer is about to post arrive before the queue is
  // looked at: Wine's posts come from another process.
  void Settle() { std::this_thread::sleep_for(100ms); }

  HWND FWnd = nullptr;
  testkit::raw::TSocket FListen = testkit::raw::NoSocket;
  testkit::raw::TSocket FPeer = testkit::raw::NoSocket;
  SOCKET FSocket = winsock::INVALID_SOCKET;
  std::vector<TNote> Notes;
};

// Each recv re-enables FD_READ with data still waiting, and the FD_READ that
// the arming posted is still queued: a reader that takes several chunks per
// notification gets a message for each of them.
TEST_F(NotificationQueue, EachReEnablingPostsItsOwnFdReadWhileAnEarlierOneWaits) {
  PeerSends(3000);
  ASSERT_EQ(winsock::WSAAsyncSelect(FSocket, FWnd, WM_SOCKET, winsock::FD_READ | winsock::FD_CLOSE), 0);
  Settle();
  EXPECT_EQ(Receive(1024), 1024);
  Settle();
  EXPECT_EQ(Receive(1024), 1024);
  Settle();
  testkit::PumpFor(150ms);
  EXPECT_EQ(Notes, (std::vector<TNote>(3, {WM_SOCKET, FSocket, winsock::FD_READ})));

  // With FD_READ left out of the armed events, a recv posts nothing.
  Notes.clear();
  ASSERT_EQ(winsock::WSAAsyncSelect(FSocket, FWnd, WM_SOCKET, winsock::FD_CLOSE), 0);
  EXPECT_EQ(Receive(100), 100);
  testkit::PumpFor(150ms);
  EXPECT_TRUE(Notes.empty());
}

// Messages posted in between keep their places among the notifications.
TEST_F(NotificationQueue, OtherMessagesKeepTheirPlacesAmongTheNotifications) {
  PeerSends(3000);
  ASSERT_EQ(winsock::WSAAsyncSelect(FSocket, FWnd, WM_SOCKET, winsock::FD_READ | winsock::FD_CLOSE), 0);
  Settle();
  ASSERT_TRUE(PostMessage(FWnd, WM_OTHER, 1, 0));
  EXPECT_EQ(Receive(1024), 1024);
  Settle();
  ASSERT_TRUE(PostMessage(FWnd, WM_OTHER, 2, 0));
  testkit::PumpFor(150ms);
  EXPECT_EQ(Notes, (std::vector<TNote>{{WM_SOCKET, FSocket, winsock::FD_READ},
                                       {WM_OTHER, 1, 0},
                                       {WM_SOCKET, FSocket, winsock::FD_READ},
                                       {WM_OTHER, 2, 0}}));
}

}  // namespace
