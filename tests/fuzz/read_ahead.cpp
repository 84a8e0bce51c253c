// The socket layer in notification mode against a peer that a hostile script
// drives, on a real loopback connection: the peer sends segments of every
// size, reads the layer's sends slowly or not at all, closes gracefully or
// resets; the layer receives and sends in every size, and its notifications
// are armed, re-armed and cancelled in any order, before the connection is
// made or after.
//
// What recv hands out is always the start of what the peer sent, never more
// than was asked for, all of it before a graceful end; the peer gets the
// start of what the layer's sends took. Each notification that arrives obeys
// the rules of Windows Sockets as the layer states them: only an armed event,
// FD_READ only with unread data and once until a recv (or an arming)
// re-enables it, FD_WRITE once until a send would have blocked, FD_CLOSE once
// per arming, without an error only once every byte has been read, and with
// WSAECONNRESET only after a reset. And what is due does come: FD_READ for
// unread data, FD_WRITE once the peer has read everything, FD_CLOSE after
// the end, each awaited through the message loop, never for a fixed time.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/forms.h"
#include "platform/winsock.h"
#include "read_ahead_peer.h"

namespace {

using winsock::FD_CLOSE;
using winsock::FD_CONNECT;
using winsock::FD_READ;
using winsock::FD_WRITE;

// The line of a broken invariant is named: inlined, the stack does not say.
void Require(bool Condition, unsigned Line = __builtin_LINE()) {
  if (Condition) return;
  std::fprintf(stderr, "read_ahead: invariant of line %u broken\n", Line);
  std::abort();
}

constexpr Cardinal WM_SOCKET = WM_USER;
constexpr Cardinal LimitTimer = 1;
// Far beyond what a due event takes on loopback, even on a loaded machine.
constexpr Cardinal LimitMilliseconds = 5000;

// The bytes each side sends, a different pattern for each, repeating every
// 256 bytes: the bytes from Offset on are those of the table from Offset %
// 256, so that sends and checks take them from it with no work per byte.
constexpr std::size_t LongestPiece = 1 << 20;
struct TPattern {
  explicit TPattern(unsigned Step) : Bytes(256 + LongestPiece) {
    for (std::size_t i = 0; i < Bytes.size(); ++i) Bytes[i] = static_cast<char>((i * Step + 7) & 0xFF);
  }
  const char* From(std::size_t Offset) const { return Bytes.data() + Offset % 256; }
  // Whether N bytes are those sent from Offset on.
  bool Match(const char* Got, std::size_t N, std::size_t Offset) const {
    return N <= LongestPiece && std::memcmp(Got, From(Offset), N) == 0;
  }
  std::vector<char> Bytes;
};
const TPattern PeerPattern(31), LayerPattern(17);

// The events of the low three bits: FD_READ, FD_WRITE, FD_CLOSE.
std::int32_t EventsOf(unsigned Bits) {
  return (Bits & 1 ? FD_READ : 0) | (Bits & 2 ? FD_WRITE : 0) | (Bits & 4 ? FD_CLOSE : 0);
}

class TConnection {
 public:
  // ArmFirst: the notifications (with FD_CONNECT) are armed before a
  // connection attempt that does not block; else the connection is made
  // blocking and nothing is armed.
  TConnection(bool ArmFirst, std::int32_t Events) {
    winsock::WSAData data{};
    Require(winsock::WSAStartup(0x0101, &data) == 0);
    FWnd = AllocateHWnd(TWndMethod::Of<&TConnection::WndProc>(this));
    const std::uint16_t port = peer::ListeningPort();
    FLayer = winsock::socket(winsock::AF_INET, winsock::SOCK_STREAM, winsock::IPPROTO_TCP);
    Require(FLayer != winsock::INVALID_SOCKET);
    winsock::sockaddr_in to{};
    to.sin_family = winsock::AF_INET;
    to.sin_port = winsock::htons(port);
    to.sin_addr.s_addr = winsock::inet_addr("127.0.0.1");
    const auto* address = reinterpret_cast<const winsock::sockaddr*>(&to);
    if (ArmFirst) {
      Arm(Events | FD_CONNECT);
      Require(winsock::connect(FLayer, address, sizeof to) == winsock::SOCKET_ERROR &&
              winsock::WSAGetLastError() == winsock::WSAEWOULDBLOCK);
      // Not connected yet: nothing but FD_CONNECT may come, and it must.
      AwaitUntil([&] { return FConnects > 0; });
    } else {
      Require(winsock::connect(FLayer, address, sizeof to) == 0);
      winsock::u_long on = 1;
      Require(winsock::ioctlsocket(FLayer, winsock::FIONBIO, &on) == 0);
    }
    FPeer = peer::Accept();
    Require(FPeer >= 0);
  }
  ~TConnection() {
    if (FPeer >= 0) peer::Reset(FPeer);
    winsock::closesocket(FLayer);
    DeallocateHWnd(FWnd);
    winsock::WSACleanup();
  }

  // The peer sends what its socket takes now of Count more bytes.
  void Send(std::size_t Count) {
    if (FPeer < 0 || FPeerShut) return;
    FSent += peer::SendNow(FPeer, PeerPattern.From(FSent), Count);
  }
  void Close() {
    if (FPeer < 0 || FPeerShut) return;
    peer::Shutdown(FPeer);
    FPeerShut = true;
  }
  void Reset() {
    if (FPeer < 0) return;
    peer::Reset(FPeer);
    FPeer = -1;
    FReset = true;
  }
  // The peer reads up to Count bytes of what has arrived of the layer's.
  void PeerReads(std::size_t Count, int Milliseconds = 0) {
    if (FPeer < 0) return;
    std::vector<char> buffer(Count);
    const std::size_t n = peer::ReceiveNow(FPeer, buffer.data(), Count, Milliseconds);
    Require(FPeerGot + n <= FLayerSent);
    Require(LayerPattern.Match(buffer.data(), n, FPeerGot));
    FPeerGot += n;
  }

  // Arms Events (0: cancels); what the arming posts is looked at at once.
  void Arm(std::int32_t Events) {
    Require(winsock::WSAAsyncSelect(FLayer, FWnd, Events == 0 ? 0 : WM_SOCKET, Events) == 0);
    FArmed = Events;
    FReadPosted = FWritePosted = false;
    FClosesThisArming = 0;
    Posted();
  }

  // One recv of up to Count bytes; false once the connection has ended.
  bool Receive(std::size_t Count) {
    std::vector<char> buffer(Count);
    const int n = winsock::recv(FLayer, buffer.data(), static_cast<int>(Count), 0);
    const int error = n < 0 ? winsock::WSAGetLastError() : 0;
    // Every recv re-enables FD_READ; what it posts is looked at from here.
    FReadPosted = false;
    const bool going = Received(Count, buffer, n, error);
    Posted();
    return going;
  }

  // One send of Count bytes.
  void LayerSends(std::size_t Count) {
    const int n = winsock::send(FLayer, LayerPattern.From(FLayerSent), static_cast<int>(Count), 0);
    if (n >= 0) {
      Require(static_cast<std::size_t>(n) <= Count && (n > 0 || Count == 0));
      FLayerSent += static_cast<std::size_t>(n);
    } else {
      const int error = winsock::WSAGetLastError();
      // A send that would block re-enables FD_WRITE; a failed one comes
      // only after the peer's reset, and says so.
      if (error == winsock::WSAEWOULDBLOCK)
        FWritePosted = false;
      else
        Require(FReset && error == winsock::WSAECONNRESET);
    }
    Posted();
  }

  // One turn of the message loop: the layer looks at the socket.
  void Pump() { Application->ProcessMessages(); }

  // Reads to the end and sees that every event that is due comes.
  void Finish(bool Ended) {
    // A send that would have blocked: once the peer has read everything the
    // layer sent, the layer can take more, and says so.
    if ((FArmed & FD_WRITE) && !FWritePosted && !FReset) {
      while (FPeerGot < FLayerSent) {
        const std::size_t before = FPeerGot;
        PeerReads(256 * 1024, static_cast<int>(LimitMilliseconds));
        Require(FPeerGot > before);  // what was sent never came
      }
      AwaitUntil([&] { return FWritePosted; });
    }
    // Unread data is announced.
    if ((FArmed & FD_READ) && !FReadPosted && FReceived < FSent && !FReset) AwaitUntil([&] { return FReadPosted; });
    Close();
    if (!Ended) Drain();
    // After the end has been read, the close is announced, once.
    if ((FArmed & FD_CLOSE) && FClosesThisArming == 0) AwaitUntil([&] { return FClosesThisArming > 0; });
  }

 private:
  static constexpr int NotEnded = -1;

  bool Received(std::size_t Count, const std::vector<char>& Buffer, int N, int Error) {
    if (FEnd != NotEnded) {
      // An end once reported is reported again; a graceful end may yet turn
      // into the reset that followed it, which then stays.
      if (FEnd == 0 && FReset && N == winsock::SOCKET_ERROR && Error == winsock::WSAECONNRESET)
        FEnd = Error;
      else
        Require(N == (FEnd == 0 ? 0 : winsock::SOCKET_ERROR) && Error == (FEnd == 0 ? 0 : FEnd));
      return false;
    }
    if (N > 0) {
      Require(static_cast<std::size_t>(N) <= Count && FReceived + static_cast<std::size_t>(N) <= FSent);
      Require(PeerPattern.Match(Buffer.data(), static_cast<std::size_t>(N), FReceived));
      FReceived += static_cast<std::size_t>(N);
      return true;
    }
    if (N < 0 && Error == winsock::WSAEWOULDBLOCK) return true;
    if (N == 0) {
      // A graceful end comes only after every byte the peer sent.
      Require(Count == 0 || FReset || (FPeerShut && FReceived == FSent));
      if (Count == 0) return true;
      FEnd = 0;
      return false;
    }
    Require(FReset && Error == winsock::WSAECONNRESET);
    FEnd = Error;
    return false;
  }

  // Receives until the end, waiting for bytes still on their way.
  void Drain() {
    for (int idle = 0; idle < static_cast<int>(LimitMilliseconds);) {
      const std::size_t before = FReceived;
      if (!Receive(64 * 1024)) return;
      if (FReceived == before) {
        ++idle;
        if (FArmed != 0)
          Pump();
        else
          peer::Pause();
      }
    }
    Require(false);  // the end never came
  }

  // Dispatches what the last call posted, and nothing else: the state the
  // notifications are judged against is the one they were posted in.
  void Posted() { DispatchQueuedMessages(FWnd, WM_SOCKET, WM_SOCKET); }

  // Turns the message loop until Done, for no longer than the limit.
  template <class TDone>
  void AwaitUntil(TDone Done) {
    FLimitPassed = false;
    Require(SetTimer(FWnd, LimitTimer, LimitMilliseconds) != 0);
    while (!Done()) {
      Require(!FLimitPassed);  // a due event never came
      Application->HandleMessage();
    }
    KillTimer(FWnd, LimitTimer);
  }

  void WndProc(TMessage& M) {
    if (M.Msg == WM_TIMER) {
      FLimitPassed = true;
      return;
    }
    if (M.Msg != WM_SOCKET) return;
    Require(M.WParam == static_cast<Cardinal>(FLayer));
    const int event = winsock::WSAGETSELECTEVENT(M.LParam);
    const int error = winsock::WSAGETSELECTERROR(M.LParam);
    // One event, and an armed one.
    Require((event & (event - 1)) == 0 && (FArmed & event) != 0);
    switch (event) {
      case FD_CONNECT:
        Require(error == 0 && ++FConnects == 1);
        break;
      case FD_READ:
        Require(error == 0 && !FReadPosted && FReceived < FSent);
        FReadPosted = true;
        break;
      case FD_WRITE:
        Require(error == 0 && !FWritePosted);
        FWritePosted = true;
        break;
      case FD_CLOSE:
        Require(++FClosesThisArming == 1);
        if (error == 0)
          Require(FPeerShut && FReceived == FSent);
        else
          Require(FReset && error == winsock::WSAECONNRESET);
        break;
      default:
        Require(false);
    }
  }

  HWND FWnd = nullptr;
  winsock::SOCKET FLayer = winsock::INVALID_SOCKET;
  int FPeer = -1;
  bool FPeerShut = false, FReset = false;
  std::size_t FSent = 0, FReceived = 0;      // the peer's bytes
  std::size_t FLayerSent = 0, FPeerGot = 0;  // the layer's bytes
  int FEnd = NotEnded;
  std::int32_t FArmed = 0;
  bool FReadPosted = false, FWritePosted = false;  // since the last re-enabling
  int FClosesThisArming = 0;
  int FConnects = 0;
  bool FLimitPassed = false;
};

}  // namespace

// The first byte chooses how the connection is made: with its top bit, the
// events of bits 4 to 6 are armed (with FD_CONNECT) before a connection
// attempt that does not block. Then each pair of bytes is one step: what
// happens (the low three bits of the first) and how much (the second, with
// bit 3 of the first for larger units).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size == 0) return 0;
  TConnection c((Data[0] & 0x80) != 0, EventsOf(Data[0] >> 4));
  bool ended = false;
  for (std::size_t i = 1; i + 1 < Size && i < 257 && !ended; i += 2) {
    const unsigned amount = Data[i + 1];
    const bool large = Data[i] & 8;
    switch (Data[i] & 7) {
      case 0:
        c.Send(static_cast<std::size_t>(amount + 1) * (large ? 1024 : 1));
        break;
      case 1:
        ended = !c.Receive(amount < 128 ? amount : static_cast<std::size_t>(amount - 127) * 2048);
        break;
      case 2:
        c.Close();
        break;
      case 3:
        c.Reset();
        break;
      case 4:
        c.Arm(EventsOf(amount));
        break;
      case 5:
        c.Pump();
        break;
      case 6:
        c.LayerSends(static_cast<std::size_t>(amount + 1) * (large ? 1024 : 16));
        break;
      case 7:
        c.PeerReads(static_cast<std::size_t>(amount + 1) * (large ? 1024 : 16));
        break;
    }
  }
  c.Finish(ended);
  return 0;
}
