#include "support/seams.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "platform/forms.h"

namespace testkit {
namespace {

using namespace winsock;

TSocketFunctions Next;     // the table the kit's replaced
std::atomic<int> Open{0};  // sockets may be made on any thread
int Delay = 0;
bool CancelIgnored = false;
int LateEnds = 0;
int SlowStarts = 0;
TSocketWatch* Watch = nullptr;
std::vector<std::array<unsigned char, 4>> Answer;
int Failure = 0;                   // the error with which every lookup ends at once; 0: none
Cardinal NextAnswer = 0x7D000000;  // the handles of answered lookups

// The record as the layer lays it out: hostent, the alias list (empty), the
// address list, the addresses, the name. 0 when it does not fit.
int WriteAnswer(const char* Name, char* Buf, int Len) {
  const std::size_t name = std::strlen(Name) + 1;
  const std::size_t aliasesAt = (sizeof(hostent) + alignof(char*) - 1) & ~(alignof(char*) - 1);
  const std::size_t listAt = aliasesAt + sizeof(char*);
  const std::size_t addrsAt = listAt + (Answer.size() + 1) * sizeof(char*);
  const std::size_t nameAt = addrsAt + Answer.size() * 4;
  if (nameAt + name > static_cast<std::size_t>(Len)) return 0;
  std::memset(Buf, 0, nameAt + name);
  std::memcpy(Buf + nameAt, Name, name);
  for (std::size_t i = 0; i < Answer.size(); ++i) {
    std::memcpy(Buf + addrsAt + 4 * i, Answer[i].data(), 4);
    char* at = Buf + addrsAt + 4 * i;
    std::memcpy(Buf + listAt + i * sizeof(char*), &at, sizeof at);
  }
  hostent h{};
  h.h_name = Buf + nameAt;
  h.h_aliases = reinterpret_cast<char**>(Buf + aliasesAt);
  h.h_addrtype = AF_INET;
  h.h_length = 4;
  h.h_addr_list = reinterpret_cast<char**>(Buf + listAt);
  std::memcpy(Buf, &h, sizeof h);
  return static_cast<int>(nameAt + name);
}

// The slowed-down lookups: each waits on a timer of the relay's window, then
// runs as the layer's own lookup, whose end comes to the relay's window and is
// posted on to the caller's with the handle the caller was given.
class TRelay {
 public:
  TRelay() : FWnd(AllocateHWnd(TWndMethod::Of<&TRelay::WndProc>(this))) {}

  HANDLE Start(HWND Wnd, u_int Msg, const char* Name, char* Buf, int Len) {
    const Cardinal id = FNextId++;
    FLookups[id] = TLookup{Wnd, Msg, Name, Buf, Len};
    ++SlowStarts;
    SetTimer(FWnd, id, static_cast<Cardinal>(Delay));
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(id));
  }

  static bool Owns(HANDLE Request) { return reinterpret_cast<std::uintptr_t>(Request) >= FirstId; }

  int Cancel(HANDLE Request) {
    const auto it = FLookups.find(static_cast<Cardinal>(reinterpret_cast<std::uintptr_t>(Request)));
    if (it == FLookups.end()) {
      WSASetLastError(WSAEINVAL);
      return SOCKET_ERROR;
    }
    TLookup& l = it->second;
    if (CancelIgnored) {
      l.CancelIgnored = true;
      return 0;
    }
    if (l.Real == nullptr) {
      KillTimer(FWnd, it->first);
      FLookups.erase(it);
      return 0;
    }
    // Started: the layer's cancel, and whatever end comes all the same is dropped.
    Next.WSACancelAsyncRequest(l.Real);
    l.Cancelled = true;
    return 0;
  }

 private:
  static constexpr Cardinal RelayMessage = WM_USER + 50;
  static constexpr std::uintptr_t FirstId = 0x7E000000;
  struct TLookup {
    HWND Wnd;
    u_int Msg;
    std::string Name;
    char* Buf;
    int Len;
    HANDLE Real = nullptr;
    bool Cancelled = false;
    bool CancelIgnored = false;
  };

  void WndProc(TMessage& Message) {
    if (Message.Msg == WM_TIMER) {
      KillTimer(FWnd, Message.WParam);
      const auto it = FLookups.find(Message.WParam);
      if (it == FLookups.end()) return;
      TLookup& l = it->second;
      l.Real = Next.WSAAsyncGetHostByName(FWnd, RelayMessage, l.Name.c_str(), l.Buf, l.Len);
      if (l.Real == nullptr) {
        PostMessage(l.Wnd, l.Msg, it->first, WSAMAKEASYNCREPLY(0, static_cast<Word>(WSAGetLastError())));
        FLookups.erase(it);
      }
      return;
    }
    if (Message.Msg != RelayMessage) {
      Message.Result = DefWindowProc(FWnd, Message.Msg, Message.WParam, Message.LParam);
      return;
    }
    for (auto it = FLookups.begin(); it != FLookups.end(); ++it) {
      if (static_cast<Cardinal>(reinterpret_cast<std::uintptr_t>(it->second.Real)) != Message.WParam) continue;
      const TLookup& l = it->second;
      if (!l.Cancelled) {
        if (l.CancelIgnored) ++LateEnds;
        PostMessage(l.Wnd, l.Msg, it->first, Message.LParam);
      }
      FLookups.erase(it);
      return;
    }
  }

  HWND FWnd;
  Cardinal FNextId = static_cast<Cardinal>(FirstId);
  std::map<Cardinal, TLookup> FLookups;
};

// Made on first use, on the thread that looks names up; kept to the end.
TRelay& Relay() {
  static TRelay& relay = *new TRelay;
  return relay;
}

void Record(std::string Call) {
  if (Watch == nullptr) return;
  Watch->Calls.push_back(Call);
  if (Watch->BeforeCall) Watch->BeforeCall(Call);
}

SOCKET KitSocket(int af, int type, int protocol) {
  Record("socket");
  if (Watch != nullptr && Watch->FailSockets > 0) {
    --Watch->FailSockets;
    WSASetLastError(Watch->SocketError);
    return INVALID_SOCKET;
  }
  const SOCKET s = Next.socket(af, type, protocol);
  if (s != INVALID_SOCKET) ++Open;
  return s;
}

int KitClosesocket(SOCKET s) {
  Record("closesocket");
  const int rc = Next.closesocket(s);
  if (rc == 0) {
    --Open;
    if (Watch != nullptr && Watch->OnClosed) Watch->OnClosed(s);
  }
  return rc;
}

int KitRecv(SOCKET s, char* buf, int len, int flags) {
  Record("recv " + std::to_string(len));
  const int n = Next.recv(s, buf, len, flags);
  if (Watch != nullptr) Watch->Receives.push_back({len, n});
  return n;
}

int KitAsyncSelect(SOCKET s, HWND hWnd, u_int wMsg, std::int32_t lEvent) {
  Record("WSAAsyncSelect " + std::to_string(wMsg) + " " + std::to_string(lEvent));
  if (lEvent == 0 && Watch != nullptr && Watch->FailCancels > 0) {
    --Watch->FailCancels;
    WSASetLastError(Watch->CancelError);
    return SOCKET_ERROR;
  }
  if (lEvent != 0 && Watch != nullptr && Watch->FailArmings > 0) {
    --Watch->FailArmings;
    WSASetLastError(Watch->ArmingError);
    return SOCKET_ERROR;
  }
  return Next.WSAAsyncSelect(s, hWnd, wMsg, lEvent);
}

HANDLE KitGetHostByName(HWND hWnd, u_int wMsg, const char* name, char* buf, int buflen) {
  Record("WSAAsyncGetHostByName");
  if (Failure != 0 && name != nullptr && buf != nullptr && IsWindow(hWnd)) {
    const Cardinal id = NextAnswer++;
    PostMessage(hWnd, wMsg, id, WSAMAKEASYNCREPLY(0, static_cast<Word>(Failure)));
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(id));
  }
  if (!Answer.empty() && name != nullptr && buf != nullptr && IsWindow(hWnd)) {
    const Cardinal id = NextAnswer++;
    const int used = WriteAnswer(name, buf, buflen);
    PostMessage(hWnd, wMsg, id, WSAMAKEASYNCREPLY(static_cast<Word>(used), used == 0 ? WSAENOBUFS : 0));
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(id));
  }
  if (Delay <= 0 || name == nullptr || buf == nullptr || buflen <= 0 || !IsWindow(hWnd))
    return Next.WSAAsyncGetHostByName(hWnd, wMsg, name, buf, buflen);
  return Relay().Start(hWnd, wMsg, name, buf, buflen);
}

int KitCancel(HANDLE Request) {
  Record("WSACancelAsyncRequest");
  // An answered lookup has ended already: nothing left to cancel.
  const auto id = reinterpret_cast<std::uintptr_t>(Request);
  if (id >= 0x7D000000 && id < 0x7E000000) {
    WSASetLastError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  return TRelay::Owns(Request) ? Relay().Cancel(Request) : Next.WSACancelAsyncRequest(Request);
}

constexpr TSocketFunctions Kit = {
    KitSocket,
    KitClosesocket,
    [](SOCKET s, const sockaddr* n, int l) {
      Record("connect");
      return Next.connect(s, n, l);
    },
    [](SOCKET s, const char* b, int l, int f) {
      Record("send " + std::to_string(l));
      return Next.send(s, b, l, f);
    },
    KitRecv,
    [](SOCKET s, std::int32_t c, winsock::u_long* a) {
      Record(c == FIONBIO ? "ioctlsocket FIONBIO " + std::to_string(a != nullptr ? *a : 0) : "ioctlsocket FIONREAD");
      return Next.ioctlsocket(s, c, a);
    },
    KitAsyncSelect,
    KitGetHostByName,
    KitCancel};

[[maybe_unused]] const bool Installed = [] {
  Next = SetSocketFunctions(Kit);
  return true;
}();

}  // namespace

int OpenSocketCount() { return Open; }
void SetLookupDelay(int Milliseconds) { Delay = Milliseconds; }
void SetCancelIgnored(bool Ignored) { CancelIgnored = Ignored; }
int LateLookupEnds() { return LateEnds; }
int SlowLookupsStarted() { return SlowStarts; }
void SetLookupAnswer(std::vector<std::array<unsigned char, 4>> Addresses) { Answer = std::move(Addresses); }
void SetLookupFailure(int Error) { Failure = Error; }

TSocketWatch::TSocketWatch() { Watch = this; }
TSocketWatch::~TSocketWatch() {
  if (Watch == this) Watch = nullptr;
}

}  // namespace testkit
