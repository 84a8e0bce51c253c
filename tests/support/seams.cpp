#include "support/seams.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "../../platform/posix/hostrecord.h"
#include "platform/forms.h"

namespace testkit {
namespace {

using namespace winsock;
// The C library has a u_long of its own, of another width.
using winsock::u_long;

class TRelay;

// The kit's state, which its table carries as its context: every entry of
// the table reaches it through the context it is handed, and nothing else.
struct TKit {
  TSocketFunctions Next{};   // the table the kit's replaced
  std::atomic<int> Open{0};  // sockets may be made on any thread
  int Delay = 0;
  bool CancelIgnored = false;
  int LateEnds = 0;
  int SlowStarts = 0;
  TSocketWatch* Watch = nullptr;
  std::vector<std::array<unsigned char, 4>> Answer;
  int Failure = 0;                   // the error with which every lookup ends at once; 0: none
  Cardinal NextAnswer = 0x7D000000;  // the handles of answered lookups
  TRelay* Relay = nullptr;           // made on first use, on the thread that looks names up

  TRelay& Relayed();
};

TKit& Of(void* Context) { return *static_cast<TKit*>(Context); }

// The slowed-down lookups: each waits on a timer of the relay's window, then
// runs as the layer's own lookup, whose end comes to the relay's window and is
// posted on to the caller's with the handle the caller was given.
class TRelay {
 public:
  explicit TRelay(TKit& Kit) : FKit(Kit), FWnd(AllocateHWnd(TWndMethod::Of<&TRelay::WndProc>(this))) {}

  HANDLE Start(HWND Wnd, u_int Msg, const char* Name, char* Buf, int Len) {
    const Cardinal id = FNextId++;
    FLookups[id] = TLookup{Wnd, Msg, Name, Buf, Len};
    ++FKit.SlowStarts;
    SetTimer(FWnd, id, static_cast<Cardinal>(FKit.Delay));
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
    if (FKit.CancelIgnored) {
      l.CancelIgnored = true;
      return 0;
    }
    if (l.Real == nullptr) {
      KillTimer(FWnd, it->first);
      FLookups.erase(it);
      return 0;
    }
    // Started: the layer's cancel, and whatever end comes all the same is dropped.
    FKit.Next.WSACancelAsyncRequest(FKit.Next.Context, l.Real);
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
    // Null until the timer has fired; Cancel uses this to tell a waiting lookup from one the layer
    // is already running.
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
      l.Real = FKit.Next.WSAAsyncGetHostByName(FKit.Next.Context, FWnd, RelayMessage, l.Name.c_str(), l.Buf, l.Len);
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
        if (l.CancelIgnored) ++FKit.LateEnds;
        PostMessage(l.Wnd, l.Msg, it->first, Message.LParam);
      }
      FLookups.erase(it);
      return;
    }
  }

  TKit& FKit;
  HWND FWnd;
  Cardinal FNextId = static_cast<Cardinal>(FirstId);
  std::map<Cardinal, TLookup> FLookups;
};

// Kept to the end, as the kit is.
TRelay& TKit::Relayed() {
  if (Relay == nullptr) Relay = new TRelay(*this);
  return *Relay;
}

// Each call through the table, for the watch that records them.
void Record(TKit& Kit, const std::string& Call) {
  TSocketWatch* watch = Kit.Watch;
  if (watch == nullptr) return;
  watch->Calls.push_back(Call);
  if (watch->BeforeCall) watch->BeforeCall(Call);
}

SOCKET KitSocket(void* Context, int af, int type, int protocol) {
  TKit& kit = Of(Context);
  Record(kit, "socket");
  if (kit.Watch != nullptr && kit.Watch->FailSockets > 0) {
    --kit.Watch->FailSockets;
    WSASetLastError(kit.Watch->SocketError);
    return INVALID_SOCKET;
  }
  const SOCKET s = kit.Next.socket(kit.Next.Context, af, type, protocol);
  if (s != INVALID_SOCKET) ++kit.Open;
  return s;
}

int KitClosesocket(void* Context, SOCKET s) {
  TKit& kit = Of(Context);
  Record(kit, "closesocket");
  const int rc = kit.Next.closesocket(kit.Next.Context, s);
  if (rc == 0) {
    --kit.Open;
    if (kit.Watch != nullptr && kit.Watch->OnClosed) kit.Watch->OnClosed(s);
  }
  return rc;
}

int KitConnect(void* Context, SOCKET s, const sockaddr* name, int namelen) {
  TKit& kit = Of(Context);
  Record(kit, "connect");
  return kit.Next.connect(kit.Next.Context, s, name, namelen);
}

int KitSend(void* Context, SOCKET s, const char* buf, int len, int flags) {
  TKit& kit = Of(Context);
  Record(kit, "send " + std::to_string(len));
  return kit.Next.send(kit.Next.Context, s, buf, len, flags);
}

int KitIoctl(void* Context, SOCKET s, std::int32_t cmd, u_long* argp) {
  TKit& kit = Of(Context);
  Record(kit, cmd == FIONBIO ? "ioctlsocket FIONBIO " + std::to_string(argp != nullptr ? *argp : 0)
                             : std::string("ioctlsocket FIONREAD"));
  return kit.Next.ioctlsocket(kit.Next.Context, s, cmd, argp);
}

int KitRecv(void* Context, SOCKET s, char* buf, int len, int flags) {
  TKit& kit = Of(Context);
  Record(kit, "recv " + std::to_string(len));
  const int n = kit.Next.recv(kit.Next.Context, s, buf, len, flags);
  if (kit.Watch != nullptr) kit.Watch->Receives.push_back({len, n});
  return n;
}

int KitAsyncSelect(void* Context, SOCKET s, HWND hWnd, u_int wMsg, std::int32_t lEvent) {
  TKit& kit = Of(Context);
  Record(kit, "WSAAsyncSelect " + std::to_string(wMsg) + " " + std::to_string(lEvent));
  TSocketWatch* watch = kit.Watch;
  if (lEvent == 0 && watch != nullptr && watch->FailCancels > 0) {
    --watch->FailCancels;
    WSASetLastError(watch->CancelError);
    return SOCKET_ERROR;
  }
  if (lEvent != 0 && watch != nullptr && watch->FailArmings > 0) {
    --watch->FailArmings;
    WSASetLastError(watch->ArmingError);
    return SOCKET_ERROR;
  }
  return kit.Next.WSAAsyncSelect(kit.Next.Context, s, hWnd, wMsg, lEvent);
}

HANDLE KitGetHostByName(void* Context, HWND hWnd, u_int wMsg, const char* name, char* buf, int buflen) {
  TKit& kit = Of(Context);
  Record(kit, "WSAAsyncGetHostByName");
  if (kit.Failure != 0 && name != nullptr && buf != nullptr && IsWindow(hWnd)) {
    const Cardinal id = kit.NextAnswer++;
    PostMessage(hWnd, wMsg, id, WSAMAKEASYNCREPLY(0, static_cast<Word>(kit.Failure)));
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(id));
  }
  if (!kit.Answer.empty() && name != nullptr && buf != nullptr && IsWindow(hWnd)) {
    const Cardinal id = kit.NextAnswer++;
    // The record as our layer lays it out, under the name asked and with no
    // aliases.
    const int used = posix::WriteHostEntry({name, {}, kit.Answer}, buf, buflen);
    PostMessage(hWnd, wMsg, id, WSAMAKEASYNCREPLY(static_cast<Word>(used < 0 ? 0 : used), used < 0 ? WSAENOBUFS : 0));
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(id));
  }
  if (kit.Delay <= 0 || name == nullptr || buf == nullptr || buflen <= 0 || !IsWindow(hWnd))
    return kit.Next.WSAAsyncGetHostByName(kit.Next.Context, hWnd, wMsg, name, buf, buflen);
  return kit.Relayed().Start(hWnd, wMsg, name, buf, buflen);
}

int KitCancel(void* Context, HANDLE Request) {
  TKit& kit = Of(Context);
  Record(kit, "WSACancelAsyncRequest");
  // An answered lookup has ended already: nothing left to cancel.
  const auto id = reinterpret_cast<std::uintptr_t>(Request);
  if (id >= 0x7D000000 && id < 0x7E000000) {
    WSASetLastError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  return TRelay::Owns(Request) ? kit.Relayed().Cancel(Request)
                               : kit.Next.WSACancelAsyncRequest(kit.Next.Context, Request);
}

// The kit's table: every call passes on to the table it replaced, but those
// that the kit counts, watches, slows down or breaks.
TSocketFunctions KitTable(TKit& State) {
  TSocketFunctions table{};
#define VENNICK_UNPARENTHESISED(...) __VA_ARGS__
#define VENNICK_SOCKET_TABLE_CALL(Result, Name, Arguments, ...)        \
  table.Name = [](void* Context, __VA_ARGS__) -> Result {              \
    const TSocketFunctions& next = Of(Context).Next;                   \
    return next.Name(next.Context, VENNICK_UNPARENTHESISED Arguments); \
  };
#include "platform/winsock_calls.inc"
#undef VENNICK_UNPARENTHESISED
  table.socket = KitSocket;
  table.closesocket = KitClosesocket;
  table.connect = KitConnect;
  table.send = KitSend;
  table.ioctlsocket = KitIoctl;
  table.recv = KitRecv;
  table.WSAAsyncSelect = KitAsyncSelect;
  table.WSAAsyncGetHostByName = KitGetHostByName;
  table.WSACancelAsyncRequest = KitCancel;
  // A cancel that it ignores leaves the lookup to write, whatever the layer's
  // own cancel guarantees.
  table.CancelledLookupsNeverWrite = [](void* Context) {
    const TKit& kit = Of(Context);
    return !kit.CancelIgnored && kit.Next.CancelledLookupsNeverWrite(kit.Next.Context);
  };
  table.Context = &State;
  return table;
}

// The one kit, put in place before any suite runs and kept to the end.
TKit& Kit() {
  static TKit& kit = []() -> TKit& {
    TKit& made = *new TKit;
    made.Next = SetSocketFunctions(KitTable(made));
    return made;
  }();
  return kit;
}

[[maybe_unused]] const bool Installed = (Kit(), true);

}  // namespace

int OpenSocketCount() { return Kit().Open; }
void SetLookupDelay(int Milliseconds) { Kit().Delay = Milliseconds; }
void SetCancelIgnored(bool Ignored) { Kit().CancelIgnored = Ignored; }
int LateLookupEnds() { return Kit().LateEnds; }
int SlowLookupsStarted() { return Kit().SlowStarts; }
void SetLookupAnswer(std::vector<std::array<unsigned char, 4>> Addresses) { Kit().Answer = std::move(Addresses); }
void SetLookupFailure(int Error) { Kit().Failure = Error; }

TSocketWatch::TSocketWatch() { Kit().Watch = this; }
TSocketWatch::~TSocketWatch() {
  if (Kit().Watch == this) Kit().Watch = nullptr;
}

}  // namespace testkit
