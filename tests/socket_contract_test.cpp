// What Windows Sockets 1.1 promises in notification mode, checked on every
// backend: against our POSIX layer natively, against wsock32 under Wine. The
// peers are the test machine's own sockets. Where Wine departs from the
// Windows documentation, the case says so and is skipped there; the probe in
// win32/wine_probes_test.cpp that shows the departure is named.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/forms.h"
#include "support/backend.h"
#include "support/helpers.h"
#include "support/scripted_server.h"
#include "support/socket_notes.h"

namespace {

using namespace std::chrono_literals;
using namespace testkit;
using winsock::SOCKET;

// Skip message of the two cases that need FD_CLOSE to carry 10054. The case that only needs the
// close to come at all runs under Wine too and expects error 0 there.
constexpr const char* WineResetProbe =
    "Wine reports a reset as a graceful close (WineProbe.AResetIsReportedAsAGracefulClose)";

class SocketContract : public TPeeredSockets {
 protected:
  // Armed for FD_WRITE and FD_CLOSE, a socket that has met a reset posts
  // FD_CLOSE with 10054 and nothing else.
  void ExpectTheArmingToPostTheResetAlone(SOCKET s) {
    Notes.clear();
    ASSERT_EQ(Arm(s, winsock::FD_WRITE | winsock::FD_CLOSE), 0);
    ASSERT_TRUE(PumpUntil([&] { return Has(winsock::FD_CLOSE); }));
    Settle();
    EXPECT_EQ(Notes, (std::vector<TNote>{{WM_SOCKET, s, winsock::FD_CLOSE, winsock::WSAECONNRESET}}));
  }
};

TEST_F(SocketContract, ConnectPostsFdConnectOnceWithoutErrorThenFdWrite) {
  TPeerListener listener;
  const SOCKET s = NewSocket();
  ASSERT_EQ(Arm(s, winsock::FD_CONNECT | winsock::FD_WRITE | winsock::FD_CLOSE), 0);
  const auto to = Loopback(listener.Port());
  EXPECT_EQ(winsock::connect(s, reinterpret_cast<const winsock::sockaddr*>(&to), sizeof to), winsock::SOCKET_ERROR);
  EXPECT_EQ(winsock::WSAGetLastError(), winsock::WSAEWOULDBLOCK);
  Keep(listener.Accept());
  // Waits for the later of the two events, then settles, so that comparing the whole list proves
  // the order and also that neither event is posted twice.
  ASSERT_TRUE(PumpUntil([&] { return Has(winsock::FD_WRITE); }));
  Settle();
  EXPECT_EQ(Notes, (std::vector<TNote>{{WM_SOCKET, s, winsock::FD_CONNECT, 0}, {WM_SOCKET, s, winsock::FD_WRITE, 0}}));
}

TEST_F(SocketContract, FdWriteIsPostedByTheArmingItselfAndAgainOnReArming) {
  raw::TSocket peer;
  const SOCKET s = Connect(peer);
  // The connection was writable before this and FD_WRITE was not armed until now, so the note
  // comes from the state found at arming, not from a change. The second arming finds the same
  // state and posts again, with no failed send in between.
  ASSERT_EQ(Arm(s, winsock::FD_WRITE | winsock::FD_CLOSE), 0);
  ASSERT_TRUE(PumpUntil([&] { return Has(winsock::FD_WRITE); }));
  EXPECT_EQ(Notes, (std::vector<TNote>{{WM_SOCKET, s, winsock::FD_WRITE, 0}}));
  ASSERT_EQ(Arm(s, winsock::FD_WRITE | winsock::FD_CLOSE), 0);
  Settle();
  EXPECT_EQ(Count(winsock::FD_WRITE), 2);
  EXPECT_EQ(Notes.size(), 2u);
  EXPECT_EQ(winsock::send(s, "x\r\n", 3, 0), 3);
}

TEST_F(SocketContract, FdReadOnceForWaitingDataAndEachPartialRecvReEnablesIt) {
  raw::TSocket peer;
  const SOCKET s = Connect(peer);
  SendAll(peer, std::string(3000, 'a'));
  ASSERT_TRUE(WaitWaiting(s, 3000));
  ASSERT_EQ(Arm(s, winsock::FD_READ | winsock::FD_CLOSE), 0);
  Settle();
  EXPECT_EQ(Notes, (std::vector<TNote>{{WM_SOCKET, s, winsock::FD_READ, 0}}));

  char buf[1024];
  EXPECT_EQ(winsock::recv(s, buf, sizeof buf, 0), 1024);
  winsock::u_long waiting = 0;
  EXPECT_EQ(winsock::ioctlsocket(s, winsock::FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 3000u - 1024u);
  Settle();
  EXPECT_EQ(Count(winsock::FD_READ), 2);
  // And again for a second chunk that leaves more behind.
  EXPECT_EQ(winsock::recv(s, buf, sizeof buf, 0), 1024);
  Settle();
  EXPECT_EQ(Count(winsock::FD_READ), 3);

  int total = 2048, n;
  while ((n = winsock::recv(s, buf, sizeof buf, 0)) > 0) total += n;
  EXPECT_EQ(n, winsock::SOCKET_ERROR);
  EXPECT_EQ(winsock::WSAGetLastError(), winsock::WSAEWOULDBLOCK);
  EXPECT_EQ(total, 3000);
  EXPECT_FALSE(Has(winsock::FD_CLOSE));

  // Nothing waiting: recv fails at once, and FD_READ comes with the data.
  Notes.clear();
  SendAll(peer, "later");
  ASSERT_TRUE(PumpUntil([&] { return Has(winsock::FD_READ); }));
  EXPECT_EQ(winsock::recv(s, buf, sizeof buf, 0), 5);
}

TEST_F(SocketContract, GracefulCloseWaitsUntilEveryByteIsRead) {
  raw::TSocket peer;
  const SOCKET s = Connect(peer);
  ASSERT_EQ(Arm(s, winsock::FD_READ | winsock::FD_CLOSE), 0);
  SendAll(peer, "0123456789");
  // Ends only the sending direction, which is what the other side sees as a graceful close. The
  // peer's handle stays open and listed, so ClosePeers still closes it.
  raw::ShutdownSend(peer);
  ASSERT_TRUE(PumpUntil([&] { return Has(winsock::FD_READ); }));
  Settle();
  EXPECT_FALSE(Has(winsock::FD_CLOSE)) << "FD_CLOSE while data is unread";

  char buf[1024];
  EXPECT_EQ(winsock::recv(s, buf, sizeof buf, 0), 10);
  ASSERT_TRUE(PumpUntil([&] { return Has(winsock::FD_CLOSE); }));
  EXPECT_EQ(Last(winsock::FD_CLOSE), (TNote{WM_SOCKET, s, winsock::FD_CLOSE, 0}));
  // FD_CLOSE has to be the last note: an FD_READ after it would announce data that can no longer
  // come.
  EXPECT_EQ(Notes.back().Event, winsock::FD_CLOSE);
  EXPECT_EQ(winsock::recv(s, buf, sizeof buf, 0), 0);
  Settle();
  EXPECT_EQ(Count(winsock::FD_CLOSE), 1);
}

// Once the peer's close has arrived and its bytes are read, recv gives 0 at
// once, not "would block": a read loop ends there, and the FD_CLOSE stays
// queued for whoever dispatches next.
TEST_F(SocketContract, AfterTheLastByteOfAClosedConnectionRecvGivesZero) {
  raw::TSocket peer;
  const SOCKET s = Connect(peer);
  SendAll(peer, "fine");
  raw::ShutdownSend(peer);
  ASSERT_EQ(Arm(s, winsock::FD_READ | winsock::FD_CLOSE), 0);
  ASSERT_TRUE(PumpUntil([&] { return Has(winsock::FD_READ); }));
  Settle();  // the close has arrived by now
  char buf[1024];
  // The buffer has room for more, but the end of the stream is not folded into this result: the 4
  // bytes come first, and the end shows as 0 in the next call. The call after that checks that the
  // end stays readable.
  EXPECT_EQ(winsock::recv(s, buf, sizeof buf, 0), 4);
  EXPECT_EQ(winsock::recv(s, buf, sizeof buf, 0), 0);
  EXPECT_EQ(winsock::recv(s, buf, sizeof buf, 0), 0);
}

TEST_F(SocketContract, ReArmingAfterTheCloseHasBeenReadPostsItAgain) {
  raw::TSocket peer;
  const SOCKET s = Connect(peer);
  raw::ShutdownSend(peer);
  ASSERT_EQ(Arm(s, winsock::FD_READ | winsock::FD_CLOSE), 0);
  ASSERT_TRUE(PumpUntil([&] { return Has(winsock::FD_CLOSE); }));
  char buf[16];
  EXPECT_EQ(winsock::recv(s, buf, sizeof buf, 0), 0);
  // Lets anything left from the first arming arrive before the notes are cleared, so that the
  // FD_CLOSE found below can be put down to the second arming.
  Settle();
  Notes.clear();
  ASSERT_EQ(Arm(s, winsock::FD_READ | winsock::FD_CLOSE), 0);
  ASSERT_TRUE(PumpUntil([&] { return Has(winsock::FD_CLOSE); }));
  EXPECT_EQ(Notes.front(), (TNote{WM_SOCKET, s, winsock::FD_CLOSE, 0}));
}

TEST_F(SocketContract, PeerClosedWithoutSendingGivesFdWriteAndFdClose) {
  raw::TSocket peer;
  const SOCKET s = Connect(peer);
  raw::ShutdownSend(peer);
  // Lets the peer's end arrive before FD_WRITE is armed. Connect left FD_CLOSE armed, so a close
  // may be noted already here; that is why only FD_WRITE is counted below. FD_WRITE is still due,
  // because our own sending direction is open.
  Settle();
  ASSERT_EQ(Arm(s, winsock::FD_WRITE | winsock::FD_CLOSE), 0);
  ASSERT_TRUE(PumpUntil([&] { return Has(winsock::FD_CLOSE) && Has(winsock::FD_WRITE); }));
  Settle();
  EXPECT_EQ(Count(winsock::FD_WRITE), 1);
  EXPECT_EQ(Last(winsock::FD_CLOSE).Error, 0);
}

// FD_CONNECT reports the outcome of an attempt, once: arming it on a socket
// that is connected already reports nothing.
TEST_F(SocketContract, ArmingFdConnectOnAConnectedSocketPostsNoFdConnect) {
  raw::TSocket peer;
  const SOCKET s = Connect(peer);
  ASSERT_EQ(Arm(s, winsock::FD_CONNECT | winsock::FD_CLOSE), 0);
  // Absence can only be shown by waiting: Settle gives a wrong FD_CONNECT the time to turn up.
  Settle();
  EXPECT_FALSE(Has(winsock::FD_CONNECT));
}

TEST_F(SocketContract, RefusedConnectionEndsWithFdConnect10061) {
  const SOCKET s = NewSocket();
  ASSERT_EQ(Arm(s, winsock::FD_CONNECT | winsock::FD_WRITE | winsock::FD_CLOSE), 0);
  const auto to = Loopback(UnusedPort());
  EXPECT_EQ(winsock::connect(s, reinterpret_cast<const winsock::sockaddr*>(&to), sizeof to), winsock::SOCKET_ERROR);
  EXPECT_EQ(winsock::WSAGetLastError(), winsock::WSAEWOULDBLOCK);
  ASSERT_TRUE(PumpUntil([&] { return Has(winsock::FD_CONNECT); }));
  Settle();
  // FD_WRITE and FD_CLOSE were armed too, and the full comparison shows that neither follows a
  // failed attempt.
  EXPECT_EQ(Notes, (std::vector<TNote>{{WM_SOCKET, s, winsock::FD_CONNECT, winsock::WSAECONNREFUSED}}));
}

// A reset, whether it comes before the data's FD_READ has been seen or after:
// the bytes sent before it are read first, FD_CLOSE with 10054 comes once they
// have been, and from then on recv fails with 10054.
class ResetContract : public SocketContract, public ::testing::WithParamInterface<bool> {};

TEST_P(ResetContract, DeliversTheBytesBeforeItThenFdClose10054) {
  if (UnderWine()) GTEST_SKIP() << WineResetProbe;
  const bool afterFdRead = GetParam();
  raw::TSocket peer;
  const SOCKET s = Connect(peer);
  ASSERT_EQ(Arm(s, winsock::FD_READ | winsock::FD_CLOSE), 0);
  SendAll(peer, "1234567");
  if (afterFdRead) {
    // Only the AfterFdRead case dispatches messages here; in the other, the reset is sent before
    // the loop has turned.
    ASSERT_TRUE(PumpUntil([&] { return Has(winsock::FD_READ); }));
  }
  // A close with reset throws away whatever the peer has not yet sent, so the 7 bytes must have
  // left it first.
  raw::WaitUntilSent(peer, raw::NoSocket);
  Reset(peer);
  // Already true in the AfterFdRead case, whose note is still in the list; the Settle after it is
  // what gives an early FD_CLOSE time to show.
  ASSERT_TRUE(PumpUntil([&] { return Has(winsock::FD_READ); }));
  Settle();
  EXPECT_FALSE(Has(winsock::FD_CLOSE)) << "FD_CLOSE while data is unread";

  char buf[1024];
  ASSERT_EQ(winsock::recv(s, buf, sizeof buf, 0), 7);
  EXPECT_EQ(std::string(buf, 7), "1234567");
  ASSERT_TRUE(PumpUntil([&] { return Has(winsock::FD_CLOSE); }));
  Settle();
  EXPECT_EQ(Count(winsock::FD_CLOSE), 1);
  EXPECT_EQ(Last(winsock::FD_CLOSE), (TNote{WM_SOCKET, s, winsock::FD_CLOSE, winsock::WSAECONNRESET}));
  // Asked twice, because the error must last: a second recv giving 0 would make the reset look
  // like a graceful end.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(winsock::recv(s, buf, sizeof buf, 0), winsock::SOCKET_ERROR);
    EXPECT_EQ(winsock::WSAGetLastError(), winsock::WSAECONNRESET);
  }
}

INSTANTIATE_TEST_SUITE_P(Timing, ResetContract, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "AfterFdRead" : "BeforeFdRead";
                         });

// With nothing unread, the reset is reported at once.
TEST_F(SocketContract, AResetWithNothingUnreadPostsFdClose10054AtOnce) {
  if (UnderWine()) GTEST_SKIP() << WineResetProbe;
  raw::TSocket peer;
  const SOCKET s = Connect(peer);
  ASSERT_EQ(Arm(s, winsock::FD_READ | winsock::FD_CLOSE), 0);
  Reset(peer);
  ASSERT_TRUE(PumpUntil([&] { return Has(winsock::FD_CLOSE); }));
  Settle();
  // No bytes were sent, so the close must stand alone, without an FD_READ before it.
  EXPECT_EQ(Notes, (std::vector<TNote>{{WM_SOCKET, s, winsock::FD_CLOSE, winsock::WSAECONNRESET}}));
  char buf[16];
  EXPECT_EQ(winsock::recv(s, buf, sizeof buf, 0), winsock::SOCKET_ERROR);
  EXPECT_EQ(winsock::WSAGetLastError(), winsock::WSAECONNRESET);
}

// A reset ends a wait for anything, FD_WRITE alone included, at once: with no
// FD_READ armed, nothing would read the bytes before it first. They stay.
TEST_F(SocketContract, AResetIsReportedAtOnceWhereNoFdReadIsArmedAndItsBytesStay) {
  raw::TSocket peer;
  const SOCKET s = Connect(peer);
  SendAll(peer, "late!!");
  // The bytes must be in our receive queue before the reset, since the end of the case reads them
  // back from there.
  ASSERT_TRUE(WaitWaiting(s, 6));
  raw::WaitUntilSent(peer, raw::NoSocket);
  ASSERT_EQ(Arm(s, winsock::FD_WRITE | winsock::FD_CLOSE), 0);
  ASSERT_TRUE(PumpUntil([&] { return Has(winsock::FD_WRITE); }));
  Reset(peer);
  ASSERT_TRUE(PumpUntil([&] { return Has(winsock::FD_CLOSE); }));
  // Wine gives 0 (WineProbe.AResetIsReportedAsAGracefulClose).
  EXPECT_EQ(Last(winsock::FD_CLOSE).Error, UnderWine() ? 0 : winsock::WSAECONNRESET);
  // Cancelling touches only the notification; the 6 bytes that arrived before the reset are still
  // there for recv.
  ASSERT_EQ(Cancel(s), 0);
  char buf[16];
  EXPECT_EQ(winsock::recv(s, buf, sizeof buf, 0), 6);
  EXPECT_EQ(std::string(buf, 6), "late!!");
}

// Once reported, a reset is reported again by the next arming: the
// connection is closed. Wine posts nothing then (WineProbe.ReArmingAfterAResetPostsNothing);
// the Windows backend makes up for it (ReportResetOnArming).
TEST_F(SocketContract, ReArmingAfterAResetPostsFdClose10054Again) {
  raw::TSocket peer;
  const SOCKET s = Connect(peer);
  ASSERT_EQ(Arm(s, winsock::FD_READ | winsock::FD_CLOSE), 0);
  Reset(peer);
  ASSERT_TRUE(PumpUntil([&] { return Has(winsock::FD_CLOSE); }));
  char buf[16];
  winsock::recv(s, buf, sizeof buf, 0);
  Settle();
  Notes.clear();
  ASSERT_EQ(Arm(s, winsock::FD_READ | winsock::FD_CLOSE), 0);
  ASSERT_TRUE(PumpUntil([&] { return Has(winsock::FD_CLOSE); }));
  Settle();
  EXPECT_EQ(Notes, (std::vector<TNote>{{WM_SOCKET, s, winsock::FD_CLOSE, winsock::WSAECONNRESET}}));
}

// A peer that accepts and resets before anything else is armed: the arming
// that follows (the wait for room to send the query) reports the reset at
// once, and no FD_WRITE. Under Wine the Windows backend does it
// (ReportResetOnArming): Wine itself posts nothing.
TEST_F(SocketContract, AResetBeforeTheArmingIsReportedByTheArming) {
  TPeerListener listener;
  const SOCKET s = NewSocket();
  ASSERT_EQ(Arm(s, winsock::FD_CONNECT), 0);
  const auto to = Loopback(listener.Port());
  winsock::connect(s, reinterpret_cast<const winsock::sockaddr*>(&to), sizeof to);
  const raw::TSocket peer = listener.Accept();
  ASSERT_NE(peer, raw::NoSocket);
  ASSERT_TRUE(PumpUntil([&] { return Has(winsock::FD_CONNECT); }));
  ASSERT_EQ(Cancel(s), 0);
  raw::ResetOnClose(peer);
  raw::Close(peer);
  // The reset has arrived once a peek no longer waits (it reads the end under
  // Wine, and fails with the reset here).
  char byte;
  ASSERT_TRUE(PumpUntil([&] {
    return winsock::recv(s, &byte, 1, 2 /* MSG_PEEK */) != winsock::SOCKET_ERROR ||
           winsock::WSAGetLastError() != winsock::WSAEWOULDBLOCK;
  }));
  ExpectTheArmingToPostTheResetAlone(s);
}

// A send that fails with the reset reports it as any look at the socket
// would: the arming that follows posts FD_CLOSE with 10054.
TEST_F(SocketContract, ASendThatMeetsTheResetLeavesItForTheNextArming) {
  raw::TSocket peer;
  const SOCKET s = Connect(peer);
  ASSERT_EQ(Cancel(s), 0);
  Reset(peer);
  char byte = 0;
  ASSERT_TRUE(PumpUntil([&] { return winsock::send(s, &byte, 0, 0) == winsock::SOCKET_ERROR; }));
  EXPECT_EQ(winsock::WSAGetLastError(), winsock::WSAECONNRESET);
  ExpectTheArmingToPostTheResetAlone(s);
}

// Bytes that came before a reset, both before the arming: the arming posts
// FD_READ for them, and they are handed out whole. Under Wine the Windows
// backend does it (ReportResetOnArming): Wine itself posts nothing.
TEST_F(SocketContract, BytesBeforeAResetThatCameBeforeTheArmingAreReportedAndHandedOut) {
  raw::TSocket peer;
  const SOCKET s = Connect(peer);
  ASSERT_EQ(Cancel(s), 0);
  SendAll(peer, "1234567");
  raw::WaitUntilSent(peer, raw::NoSocket);
  Reset(peer);
  char byte = 0;
  ASSERT_TRUE(PumpUntil([&] { return winsock::send(s, &byte, 0, 0) == winsock::SOCKET_ERROR; }));
  Notes.clear();
  ASSERT_EQ(Arm(s, winsock::FD_READ | winsock::FD_CLOSE), 0);
  ASSERT_TRUE(PumpUntil([&] { return !Notes.empty(); }));
  EXPECT_EQ(Notes.front(), (TNote{WM_SOCKET, s, winsock::FD_READ, 0}));
  char buf[16];
  ASSERT_EQ(winsock::recv(s, buf, sizeof buf, 0), 7);
  EXPECT_EQ(std::string(buf, 7), "1234567");
}

// The documentation: recv and send on a socket whose attempt was refused, or
// that never connected, fail with 10057 WSAENOTCONN.
TEST_F(SocketContract, RecvAndSendOnASocketNotConnectedFail10057) {
  if (UnderWine())
    GTEST_SKIP()
        << "Wine gives recv 0 and send 10054 there (WineProbe.AfterARefusedConnectionRecvGivesZeroAndSendGives10054)";
  const SOCKET fresh = NewSocket();
  const SOCKET refused = NewSocket();
  ASSERT_EQ(Arm(refused, winsock::FD_CONNECT | winsock::FD_CLOSE), 0);
  const auto to = Loopback(UnusedPort());
  winsock::connect(refused, reinterpret_cast<const winsock::sockaddr*>(&to), sizeof to);
  ASSERT_TRUE(PumpUntil([&] { return Has(winsock::FD_CONNECT); }));
  char buf[16];
  for (SOCKET s : {fresh, refused}) {
    SCOPED_TRACE(s);
    EXPECT_EQ(winsock::recv(s, buf, sizeof buf, 0), winsock::SOCKET_ERROR);
    EXPECT_EQ(winsock::WSAGetLastError(), winsock::WSAENOTCONN);
    EXPECT_EQ(winsock::send(s, "x", 1, 0), winsock::SOCKET_ERROR);
    EXPECT_EQ(winsock::WSAGetLastError(), winsock::WSAENOTCONN);
  }
}

// A peer that resets while the client waits for room to send: FD_CLOSE with
// 10054, and no FD_WRITE (no room will come).
TEST_F(SocketContract, AResetWhileTheSendWindowIsFullPostsFdClose10054Alone) {
  if (UnderWine())
    GTEST_SKIP()
        << "Wine posts FD_WRITE 0, then FD_CLOSE 0 (WineProbe.AResetDuringABlockedSendPostsFdWriteThenFdClose)";
  raw::TSocket peer;
  const SOCKET s = Connect(peer);
  ASSERT_EQ(Arm(s, winsock::FD_WRITE | winsock::FD_CLOSE), 0);
  ASSERT_TRUE(PumpUntil([&] { return Has(winsock::FD_WRITE); }));
  const std::string chunk(65536, 'w');
  while (winsock::send(s, chunk.data(), static_cast<int>(chunk.size()), 0) > 0) {
  }
  ASSERT_EQ(winsock::WSAGetLastError(), winsock::WSAEWOULDBLOCK);
  Settle();
  Notes.clear();
  Reset(peer);
  ASSERT_TRUE(PumpUntil([&] { return Has(winsock::FD_CLOSE); }));
  Settle();
  EXPECT_EQ(Notes, (std::vector<TNote>{{WM_SOCKET, s, winsock::FD_CLOSE, winsock::WSAECONNRESET}}));
}

// A peer that closed and then, answering what the client sent after, resets:
// one FD_CLOSE for the one arming.
TEST_F(SocketContract, APeerThatClosesThenResetsGivesOneFdClosePerArming) {
  if (UnderWine())
    GTEST_SKIP() << "Wine posts a second FD_CLOSE (WineProbe.APeerThatClosedThenResetsGivesASecondFdClose)";
  raw::TSocket peer;
  const SOCKET s = Connect(peer);
  ASSERT_EQ(Arm(s, winsock::FD_READ | winsock::FD_CLOSE), 0);
  raw::Close(peer);
  std::erase(FPeers, peer);
  ASSERT_TRUE(PumpUntil([&] { return Has(winsock::FD_CLOSE); }));
  EXPECT_EQ(winsock::send(s, "late", 4, 0), 4);
  Settle();
  EXPECT_EQ(Notes, (std::vector<TNote>{{WM_SOCKET, s, winsock::FD_CLOSE, 0}}));
}

TEST_F(SocketContract, ConnectToTheWildcardAddressFails10049) {
  TPeerListener listener;
  const SOCKET s = NewSocket();
  ASSERT_EQ(Arm(s, winsock::FD_CONNECT | winsock::FD_CLOSE), 0);
  // The port is one that is really listened on, so the failure can only come from the address.
  const auto to = Loopback(listener.Port(), winsock::INADDR_ANY);
  EXPECT_EQ(winsock::connect(s, reinterpret_cast<const winsock::sockaddr*>(&to), sizeof to), winsock::SOCKET_ERROR);
  EXPECT_EQ(winsock::WSAGetLastError(), winsock::WSAEADDRNOTAVAIL);
  // The failure was given by connect itself, so no FD_CONNECT may repeat it later.
  Settle();
  EXPECT_TRUE(Notes.empty());
}

TEST_F(SocketContract, FionbioZeroIsRefusedWhileEventsAreArmedAndBlocksOnceCancelled) {
  raw::TSocket peer;
  const SOCKET s = Connect(peer);
  // For FIONBIO, 0 asks for blocking mode. Armed events need a non-blocking socket, so the same
  // request fails first and succeeds after Cancel.
  winsock::u_long blocking = 0;
  EXPECT_EQ(winsock::ioctlsocket(s, winsock::FIONBIO, &blocking), winsock::SOCKET_ERROR);
  EXPECT_EQ(winsock::WSAGetLastError(), winsock::WSAEINVAL);
  ASSERT_EQ(Cancel(s), 0);
  EXPECT_EQ(winsock::ioctlsocket(s, winsock::FIONBIO, &blocking), 0);
  // Sends late so that recv starts with nothing waiting: a socket still non-blocking would fail at
  // once, a blocking one waits and returns the 3 bytes. Only EXPECTs stand before the join,
  // because returning with the thread still joinable would end the program.
  std::thread later([&] {
    std::this_thread::sleep_for(20ms);
    SendAll(peer, "abc");
  });
  char buf[8];
  EXPECT_EQ(winsock::recv(s, buf, sizeof buf, 0), 3);
  later.join();
}

TEST_F(SocketContract, AsyncSelectOnAHandleThatIsNoSocketFails10038) {
  const SOCKET closed = NewSocket();
  winsock::closesocket(closed);
  FSockets.clear();
  // Handles come back at once: under Wine a thread of the system's may have
  // taken the closed one already for an object of its own, so there only
  // handles that are never given out are asked (an odd one: Windows' handles
  // are multiples of four).
  std::vector<SOCKET> handles{winsock::INVALID_SOCKET, SOCKET{0x7FFFFFF3}};
  if (!UnderWine()) handles.push_back(closed);
  for (SOCKET s : handles) {
    SCOPED_TRACE(s);
    winsock::WSASetLastError(0);
    EXPECT_EQ(Arm(s, winsock::FD_READ | winsock::FD_CLOSE), winsock::SOCKET_ERROR);
    EXPECT_EQ(winsock::WSAGetLastError(), winsock::WSAENOTSOCK);
  }
}

TEST_F(SocketContract, CancelKeepsWhatIsQueuedAndPostsNothingAfter) {
  raw::TSocket peer;
  const SOCKET s = Connect(peer);
  ASSERT_EQ(Arm(s, winsock::FD_READ | winsock::FD_WRITE | winsock::FD_CLOSE), 0);
  // Nothing is dispatched between the arming and this call, so the FD_WRITE posted by the arming
  // is still queued. It is delivered after the cancel, while the data and the close that come
  // later post nothing.
  ASSERT_EQ(Cancel(s), 0);
  SendAll(peer, "data");
  raw::ShutdownSend(peer);
  Settle();
  EXPECT_EQ(Notes, (std::vector<TNote>{{WM_SOCKET, s, winsock::FD_WRITE, 0}}));
}

TEST_F(SocketContract, FdWriteComesBackOnlyAfterASendThatWouldHaveBlocked) {
  raw::TSocket peer;
  const SOCKET s = Connect(peer);
  ASSERT_EQ(Arm(s, winsock::FD_WRITE | winsock::FD_CLOSE), 0);
  ASSERT_TRUE(PumpUntil([&] { return Has(winsock::FD_WRITE); }));
  // Nobody reads at the peer yet, so repeated sends of this chunk fill the buffers on both sides
  // until one would block. A send may take part of a chunk, so queued adds up what was really
  // accepted.
  const std::string chunk(65536, 'w');
  long queued = 0;
  int n;
  while ((n = winsock::send(s, chunk.data(), static_cast<int>(chunk.size()), 0)) > 0) queued += n;
  ASSERT_EQ(n, winsock::SOCKET_ERROR);
  ASSERT_EQ(winsock::WSAGetLastError(), winsock::WSAEWOULDBLOCK);
  Settle();
  EXPECT_EQ(Count(winsock::FD_WRITE), 1) << "FD_WRITE while the socket is still full";

  // Reads on a thread of its own, because this one has to keep dispatching messages to see
  // FD_WRITE return. It stops after exactly the bytes queued, or when the connection ends or
  // fails, so the join cannot wait for bytes that were never sent.
  std::thread drain([&] {
    std::vector<char> buf(1 << 16);
    long got = 0;
    while (got < queued) {
      const long r = raw::Receive(peer, buf.data(), buf.size());
      if (r <= 0) break;
      got += r;
    }
  });
  // Kept in a variable and asserted only after the join: a fatal failure here would leave the case
  // with the thread still joinable.
  const bool again = PumpUntil([&] { return Count(winsock::FD_WRITE) == 2; });
  drain.join();
  ASSERT_TRUE(again);
  Settle();
  EXPECT_EQ(Count(winsock::FD_WRITE), 2);
}

// What was queued before closesocket is still delivered. As Windows does, a
// new socket gets the lowest handle free, so a closed one comes back at once
// (under Wine the machine's own sockets share the handles, and the listener
// of the connection may have left a lower one): the notification then names
// a socket that did not exist when it was posted.
TEST_F(SocketContract, NotificationsQueuedAtTheCloseArriveAndTheHandleComesBack) {
  const SOCKET first = NewSocket();
  ASSERT_EQ(winsock::closesocket(first), 0);
  std::erase(FSockets, first);
  EXPECT_EQ(NewSocket(), first);

  raw::TSocket peer;
  const SOCKET s = Connect(peer);
  ASSERT_EQ(Arm(s, winsock::FD_WRITE | winsock::FD_CLOSE), 0);
  ASSERT_TRUE(WaitUntilQueued(FWnd, WM_SOCKET));
  ASSERT_EQ(winsock::closesocket(s), 0);
  std::erase(FSockets, s);
  SOCKET next = winsock::INVALID_SOCKET;
  for (int i = 0; i < 8 && next != s; ++i) next = NewSocket();
  EXPECT_EQ(next, s) << "the closed handle did not come back";
  Settle();
  EXPECT_EQ(Notes, (std::vector<TNote>{{WM_SOCKET, s, winsock::FD_WRITE, 0}}));
}

// A second WSAAsyncSelect while a notification of the first waits: the queued
// one keeps the message number it was posted with, and from then on only the
// new events, with the new number, are reported.
TEST_F(SocketContract, ReArmingWhileANotificationIsQueuedKeepsItsNumberAndTheNewEventsGovern) {
  constexpr winsock::u_int WM_OTHER = WM_USER + 7;
  raw::TSocket peer;
  const SOCKET s = Connect(peer);
  ASSERT_EQ(Arm(s, winsock::FD_WRITE | winsock::FD_CLOSE), 0);
  ASSERT_TRUE(WaitUntilQueued(FWnd, WM_SOCKET));
  ASSERT_EQ(winsock::WSAAsyncSelect(s, FWnd, WM_OTHER, winsock::FD_READ | winsock::FD_CLOSE), 0);
  SendAll(peer, "r");
  ASSERT_TRUE(PumpUntil([&] { return Has(winsock::FD_READ); }));
  Settle();
  EXPECT_EQ(Notes, (std::vector<TNote>{{WM_SOCKET, s, winsock::FD_WRITE, 0}, {WM_OTHER, s, winsock::FD_READ, 0}}));
}

// A peer that never answers (a listener whose accept queue is full): the
// attempt ends with FD_CONNECT and 10060 once the system gives up, which in a
// network of the case's own takes seconds rather than minutes.
TEST_F(SocketContract, AnAttemptNoOneAnswersEndsWithFdConnect10060) {
  const std::string report = WithPrivateNetwork([&]() -> std::string {
    THangingListener listener;
    const std::uint16_t port = listener.Port;
    const SOCKET s = winsock::socket(winsock::AF_INET, winsock::SOCK_STREAM, winsock::IPPROTO_TCP);
    if (Arm(s, winsock::FD_CONNECT | winsock::FD_CLOSE) != 0) return "arming failed";
    const auto to = Loopback(port);
    winsock::connect(s, reinterpret_cast<const winsock::sockaddr*>(&to), sizeof to);
    const int started = winsock::WSAGetLastError();
    // The loop blocks until the attempt's end is posted; a timer a minute
    // away keeps a fault from hanging the case, and shows in its notes.
    constexpr Cardinal Safety = 77;
    SetTimer(FWnd, Safety, 60000);
    while (Notes.empty()) Application->HandleMessage();
    KillTimer(FWnd, Safety);
    std::string r = "connect " + std::to_string(started);
    for (const TNote& n : Notes) r += "; event " + std::to_string(n.Event) + " error " + std::to_string(n.Error);
    winsock::closesocket(s);
    return r;
  });
  if (report.rfind("SKIP ", 0) == 0) GTEST_SKIP() << report.substr(5);
  EXPECT_EQ(report, "connect 10035; event 16 error 10060");
}

// A socket event found in the same turn of the loop as a due timer comes
// first: WM_TIMER is made only when nothing posted waits.
TEST_F(SocketContract, ADueTimerComesAfterTheSocketEventOfItsTurn) {
  raw::TSocket peer;
  const SOCKET s = Connect(peer);
  ASSERT_EQ(Arm(s, winsock::FD_READ | winsock::FD_CLOSE), 0);
  Settle();
  ASSERT_TRUE(Notes.empty());
  SendAll(peer, "tick");
  // The bytes have arrived (asked without turning the loop), and the timer
  // is due: a longer wait leaves both just as they are.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  winsock::u_long waiting = 0;
  while ((winsock::ioctlsocket(s, winsock::FIONREAD, &waiting) != 0 || waiting < 4) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  ASSERT_EQ(waiting, 4u);
  ASSERT_NE(SetTimer(FWnd, 9, 1), 0u);
  std::this_thread::sleep_for(50ms);
  Application->HandleMessage();
  KillTimer(FWnd, 9);
  ASSERT_GE(Notes.size(), 2u);
  EXPECT_EQ(Notes[0], (TNote{WM_SOCKET, s, winsock::FD_READ, 0}));
  EXPECT_EQ(Notes[1].Msg, static_cast<Cardinal>(WM_TIMER));
}

// Network byte order is big-endian whatever the machine's: the bytes in
// memory are pinned, so that a build for either order is judged alike.
TEST(ByteOrder, TheConversionsLayValuesOutMostSignificantByteFirst) {
  const winsock::u_short port = winsock::htons(7979);
  unsigned char bytes[4];
  std::memcpy(bytes, &port, 2);
  EXPECT_EQ(std::vector<int>(bytes, bytes + 2), (std::vector<int>{0x1F, 0x2B}));
  EXPECT_EQ(winsock::ntohs(port), 7979);
  const winsock::u_long address = winsock::htonl(0x7F000102u);
  std::memcpy(bytes, &address, 4);
  EXPECT_EQ(std::vector<int>(bytes, bytes + 4), (std::vector<int>{0x7F, 0x00, 0x01, 0x02}));
  EXPECT_EQ(winsock::ntohl(address), 0x7F000102u);
  EXPECT_EQ(address, winsock::inet_addr("127.0.1.2"));
}

// ---------------------------------------------------------------------------
// Lookups.

using LookupContract = TLookups;

TEST_F(LookupContract, LocalhostFillsTheBufferWithAHostEntry) {
  winsock::HANDLE h = Start("localhost");
  ASSERT_TRUE(PumpUntil([&] { return !Notes.empty(); }));
  ASSERT_EQ(Notes.size(), 1u);
  EXPECT_EQ(Notes[0].Msg, WM_HOST);
  // The handle is a pointer, so it is cut down to Cardinal before it is compared with the message
  // parameter.
  EXPECT_EQ(Notes[0].WParam, static_cast<Cardinal>(reinterpret_cast<std::uintptr_t>(h)));
  EXPECT_EQ(Notes[0].Error, 0);

  winsock::hostent host;
  // Only the structure is copied; the pointers in it still lead into Buffer, which is what the
  // range check at the end relies on.
  std::memcpy(&host, Buffer, sizeof host);
  EXPECT_STREQ(host.h_name, "localhost");
  EXPECT_EQ(host.h_addrtype, winsock::AF_INET);
  EXPECT_EQ(host.h_length, 4);
  ASSERT_NE(host.h_addr_list[0], nullptr);
  const auto* first = reinterpret_cast<const unsigned char*>(host.h_addr_list[0]);
  // Addresses are held in network order, so the first byte in memory is 127 on every machine.
  EXPECT_EQ(std::vector<int>(first, first + 4), (std::vector<int>{127, 0, 0, 1}));
  // Every pointer stays inside the caller's buffer.
  for (char** a = host.h_addr_list; *a != nullptr; ++a) {
    EXPECT_GE(*a, Buffer);
    EXPECT_LT(*a, Buffer + sizeof Buffer);
  }
}

// Asked of a resolver that knows localhost alone, so that no name server is.
TEST_F(LookupContract, ANameThatDoesNotResolvePosts11001AndLeavesTheBufferAlone) {
  const std::string report = WithHostsFile("127.0.0.1 localhost\n", [&] {
    if (winsock::WSAAsyncGetHostByName(FWnd, WM_HOST, "no-such-host.invalid", Buffer, sizeof Buffer) == nullptr)
      return std::string("not started");
    if (!PumpUntil([&] { return !Notes.empty(); })) return std::string("no end");
    return std::to_string(Notes.size()) + " end, message " + std::to_string(Notes[0].Msg) + ", error " +
           std::to_string(Notes[0].Error) + (Untouched() ? ", buffer untouched" : ", buffer written");
  });
  if (report.rfind("SKIP ", 0) == 0) GTEST_SKIP() << report.substr(5);
  EXPECT_EQ(report, "1 end, message " + std::to_string(WM_HOST) + ", error 11001, buffer untouched");
}

// A buffer too small for the record: 10055, with the size that would have
// done in the low word, and that size then does.
TEST_F(LookupContract, ABufferTooSmallGives10055WithTheSizeNeeded) {
  Start("localhost", 20);
  ASSERT_TRUE(PumpUntil([&] { return !Notes.empty(); }));
  ASSERT_EQ(Notes.size(), 1u);
  EXPECT_EQ(Notes[0].Error, winsock::WSAENOBUFS);
  // The note's Event is the low word of the message parameter; for a lookup that word is a buffer
  // size, not an FD_ event.
  const int needed = Notes[0].Event;
  EXPECT_GT(needed, 20);
  // Fatal, because the next lookup is told that it may write this many bytes into Buffer; a larger
  // figure would let it run past the end.
  ASSERT_LE(needed, static_cast<int>(sizeof Buffer));
  Notes.clear();
  Start("localhost", needed);
  ASSERT_TRUE(PumpUntil([&] { return !Notes.empty(); }));
  EXPECT_EQ(Notes[0].Error, 0);
}

// The documentation: a lookup that has ended cannot be cancelled (10037
// WSAEALREADY), and its end, posted already, still arrives with the record
// written. Wine's cancel returns 0 here (WineProbe.ACancelOfAnEndedLookupSucceeds).
TEST_F(LookupContract, ACancelOfALookupThatHasEndedFails10037AndItsEndStillArrives) {
  winsock::HANDLE h = Start("localhost");
  ASSERT_TRUE(WaitUntilQueued(FWnd, WM_HOST));
  winsock::WSASetLastError(0);
  const int cancelled = winsock::WSACancelAsyncRequest(h);
  if (UnderWine()) {
    EXPECT_EQ(cancelled, 0);
  } else {
    EXPECT_EQ(cancelled, winsock::SOCKET_ERROR);
    EXPECT_EQ(winsock::WSAGetLastError(), winsock::WSAEALREADY);
  }
  ASSERT_TRUE(PumpUntil([&] { return !Notes.empty(); }));
  Settle();
  ASSERT_EQ(Notes.size(), 1u);
  EXPECT_EQ(Notes[0].WParam, static_cast<Cardinal>(reinterpret_cast<std::uintptr_t>(h)));
  EXPECT_EQ(Notes[0].Error, 0);
  winsock::hostent host;
  std::memcpy(&host, Buffer, sizeof host);
  EXPECT_STREQ(host.h_name, "localhost");
}

// As Windows does, the empty name is the local host: its name and addresses,
// from what the machine knows of itself.
TEST_F(LookupContract, TheEmptyNameIsTheLocalHost) {
  Start("");
  ASSERT_TRUE(PumpUntil([&] { return !Notes.empty(); }));
  ASSERT_EQ(Notes.size(), 1u);
  EXPECT_EQ(Notes[0].Error, 0);
  winsock::hostent host;
  std::memcpy(&host, Buffer, sizeof host);
  ASSERT_NE(host.h_name, nullptr);
  EXPECT_STRNE(host.h_name, "");
  EXPECT_EQ(host.h_addrtype, winsock::AF_INET);
  ASSERT_NE(host.h_addr_list, nullptr);
  EXPECT_NE(host.h_addr_list[0], nullptr);
}

// A thousand at once: each ends once, with its own handle, well.
TEST_F(LookupContract, AThousandLookupsAtOnceEachEndOnceWithItsOwnHandle) {
  constexpr std::size_t Count = 1000;
  std::vector<std::unique_ptr<char[]>> buffers;
  std::set<Cardinal> handles;
  for (std::size_t i = 0; i < Count; ++i) {
    buffers.push_back(std::make_unique<char[]>(winsock::MAXGETHOSTSTRUCT));
    const winsock::HANDLE h =
        winsock::WSAAsyncGetHostByName(FWnd, WM_HOST, "localhost", buffers.back().get(), winsock::MAXGETHOSTSTRUCT);
    ASSERT_NE(h, nullptr) << "lookup " << i << ": error " << winsock::WSAGetLastError();
    handles.insert(static_cast<Cardinal>(reinterpret_cast<std::uintptr_t>(h)));
  }
  ASSERT_EQ(handles.size(), Count);
  ASSERT_TRUE(PumpUntil([&] { return Notes.size() >= Count; }, 60s));
  Settle();
  ASSERT_EQ(Notes.size(), Count);
  std::set<Cardinal> ended;
  for (const TNote& n : Notes) {
    EXPECT_EQ(n.Error, 0);
    ended.insert(n.WParam);
  }
  EXPECT_EQ(ended, handles);
}

TEST_F(LookupContract, ACancelledLookupNeverPostsNorWrites) {
  if (UnderWine())
    GTEST_SKIP() << "Wine's cancel cancels nothing (WineProbe.ACancelledLookupStillWritesItsBufferAndPosts)";
  winsock::HANDLE h = Start("localhost");
  EXPECT_EQ(winsock::WSACancelAsyncRequest(h), 0);
  ExpectOnlyALaterLookupEnds();
}

}  // namespace
