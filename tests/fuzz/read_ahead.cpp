// The socket layer's read-ahead against a peer that a hostile script drives:
// segments of every size, a graceful close or a reset, and receives of every
// size in between, on a real loopback connection. What recv hands out is
// always the start of what the peer sent, never more than was asked for, all
// of it before a graceful end, and an end once reported stays.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/winsock.h"
#include "read_ahead_peer.h"

namespace {

void Require(bool Condition) {
  if (!Condition) std::abort();
}

char PatternAt(std::size_t Offset) { return static_cast<char>((Offset * 31 + 7) & 0xFF); }

class TConnection {
 public:
  TConnection() {
    winsock::WSAData data{};
    Require(winsock::WSAStartup(0x0101, &data) == 0);
    const std::uint16_t port = peer::ListeningPort();
    FLayer = winsock::socket(winsock::AF_INET, winsock::SOCK_STREAM, winsock::IPPROTO_TCP);
    Require(FLayer != winsock::INVALID_SOCKET);
    winsock::sockaddr_in to{};
    to.sin_family = winsock::AF_INET;
    to.sin_port = winsock::htons(port);
    to.sin_addr.s_addr = winsock::inet_addr("127.0.0.1");
    Require(winsock::connect(FLayer, reinterpret_cast<const winsock::sockaddr*>(&to), sizeof to) == 0);
    FPeer = peer::Accept();
    Require(FPeer >= 0);
    winsock::u_long on = 1;
    Require(winsock::ioctlsocket(FLayer, winsock::FIONBIO, &on) == 0);
  }
  ~TConnection() {
    if (FPeer >= 0) peer::Close(FPeer);
    winsock::closesocket(FLayer);
    winsock::WSACleanup();
  }

  // The peer sends what its socket takes now of Count more bytes.
  void Send(std::size_t Count) {
    if (FPeer < 0 || FPeerShut) return;
    std::string bytes(Count, '\0');
    for (std::size_t i = 0; i < Count; ++i) bytes[i] = PatternAt(FSent + i);
    FSent += peer::SendNow(FPeer, bytes.data(), bytes.size());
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

  // One recv of up to Count bytes; false once the connection has ended.
  bool Receive(std::size_t Count) {
    std::vector<char> buffer(Count);
    const int n = winsock::recv(FLayer, buffer.data(), static_cast<int>(Count), 0);
    const int error = n < 0 ? winsock::WSAGetLastError() : 0;
    if (FEnd != NotEnded) {
      // An end once reported is reported again.
      Require(n == (FEnd == 0 ? 0 : winsock::SOCKET_ERROR) && error == (FEnd == 0 ? 0 : FEnd));
      return false;
    }
    if (n > 0) {
      Require(static_cast<std::size_t>(n) <= Count && FReceived + static_cast<std::size_t>(n) <= FSent);
      for (int i = 0; i < n; ++i) Require(buffer[static_cast<std::size_t>(i)] == PatternAt(FReceived + i));
      FReceived += static_cast<std::size_t>(n);
      return true;
    }
    if (n < 0 && error == winsock::WSAEWOULDBLOCK) return true;
    if (n == 0) {
      // A graceful end comes only after every byte the peer sent.
      Require(Count == 0 || ((FPeerShut || FReset) && (FReset || FReceived == FSent)));
      if (Count == 0) return true;
      FEnd = 0;
      return false;
    }
    Require(FReset);
    FEnd = error;
    return false;
  }

  // Receives until the end, waiting a little for bytes still on their way.
  void Drain() {
    for (int idle = 0; idle < 2000;) {
      const std::size_t before = FReceived;
      if (!Receive(64 * 1024)) return;
      if (FReceived == before) {
        ++idle;
        peer::Pause();
      }
    }
    std::abort();  // the end never came
  }

 private:
  static constexpr int NotEnded = -1;
  winsock::SOCKET FLayer = winsock::INVALID_SOCKET;
  int FPeer = -1;
  bool FPeerShut = false, FReset = false;
  std::size_t FSent = 0, FReceived = 0;
  int FEnd = NotEnded;
};

}  // namespace

// Each pair of bytes is one step: what happens (the low two bits of the
// first: the peer sends, the layer receives, the peer closes, the peer
// resets) and how much (the second).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  TConnection c;
  bool ended = false;
  for (std::size_t i = 0; i + 1 < Size && i < 256 && !ended; i += 2) {
    const unsigned amount = Data[i + 1];
    switch (Data[i] & 3) {
      case 0:
        c.Send(static_cast<std::size_t>(amount + 1) * (Data[i] & 4 ? 1024 : 1));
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
    }
  }
  c.Close();
  if (!ended) c.Drain();
  return 0;
}
