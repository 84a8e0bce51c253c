#include "vennick/vennick.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

#include "platform/dialogs.h"
#include "platform/forms.h"
#include "platform/sysutils.h"

using namespace winsock;

namespace {

constexpr Cardinal WM_SOCKET = WM_USER;          // socket events
constexpr Cardinal WM_HOSTLOOKUP = WM_USER + 2;  // end of a host-name lookup
constexpr u_int CancelMessage = 32;              // passed with an empty event set
constexpr int LookupBufferSize = 1025;
constexpr int TransferBufferSize = 1025;
constexpr int ChunkSize = 1024;
constexpr std::size_t ReceivedInPlaceFrom = 64 * 1024;
// While data keeps coming, the receive loop turns the message loop once this
// much time has passed, looking at the clock every so many chunks.
constexpr auto TurnInterval = std::chrono::milliseconds(2);
constexpr int ChunksPerClockLook = 16;
const char* OperationText(Word Event) {
  switch (Event) {
    case FD_CLOSE:
      return "closing.";
    case FD_READ:
      return "reading.";
    case FD_WRITE:
      return "writing.";
    case FD_CONNECT:
      return "connecting [CONNECT].";
    default:
      return "";
  }
}

// Owns a socket until it is put away (closed) or handed over: whatever way a
// call is left, an exception from a handler included, a socket it made is
// closed.
template <class THandle, int (*PutAway)(THandle)>
class THold {
 public:
  explicit THold(THandle H) : FH(H) {}
  THold(const THold&) = delete;
  THold& operator=(const THold&) = delete;
  ~THold() { Put(); }
  void Put() {
    if (!FOwned) return;
    FOwned = false;
    PutAway(FH);
  }
  void Release() { FOwned = false; }

 private:
  THandle FH;
  bool FOwned = true;
};

}  // namespace

// ---------------------------------------------------------------------------
// Construction, destruction, routing

TVennick::TVennick(TComponent* AOwner) : TComponent(AOwner), FAlive(std::make_shared<bool>(true)) {
  FFingerPort = 79;
  FWindowHandle = AllocateHWnd(TWndMethod::Of<&TVennick::WndProc>(this));
}

TVennick::~TVennick() {
  // An operation still running (the component was destroyed from a handler,
  // or from host code that ran inside a wait) sees this and unwinds.
  *FAlive = false;
  DestroyBase();
  DeallocateHWnd(FWindowHandle);
  if (FLookups.empty()) return;
  for (TLookupBuffer& l : FLookups) WSACancelAsyncRequest(l.Request);
  // Cancelled, they write nothing more, and their buffers go with the
  // component.
  if (CancelledLookupsNeverWrite()) return;
  // Here a lookup that has not ended may still write its buffer, cancelled or
  // not, window or no window, and no end will tell this component when it is
  // over: its buffer outlives the component, to the end of the process (this
  // list is never destroyed, so that a write during the process's exit still
  // lands in memory of its own). Components die on any thread.
  struct TUnended {
    std::mutex Lock;
    std::vector<std::shared_ptr<char[]>> Buffers;
  };
  static TUnended& unended = *new TUnended;
  const std::lock_guard guard(unended.Lock);
  for (TLookupBuffer& l : FLookups) unended.Buffers.push_back(std::move(l.Bytes));
}

void TVennick::WndProc(TMessage& Message) {
  if (Message.Msg == WM_SOCKET) {
    WMUSER(Message);
  } else if (Message.Msg == WM_HOSTLOOKUP) {
    WMUSERHOST(Message);
  } else {
    Message.Result = DefWindowProc(FWindowHandle, Message.Msg, Message.WParam, Message.LParam);
  }
}

void TVennick::Cancel() { FAbort = true; }

void TVennick::Fire(const TNotifyEvent& Event) const {
  if (Event) Event(const_cast<TVennick*>(this));
}

// ---------------------------------------------------------------------------
// Notification waits

TVennick::TWaitEnd TVennick::Wait(const TLife& Alive) {
  for (;;) {
    if (!FWaiting) return TWaitEnd::Notified;
    if (FAbort) return TWaitEnd::Aborted;
    Application->ProcessMessages();
    if (!*Alive) return TWaitEnd::Gone;
  }
}

Integer TVennick::EsperaWSA(Integer Socket, Integer Events) {
  const TLife alive = FAlive;
  FWaiting = true;
  if (WSAAsyncSelect(static_cast<SOCKET>(Socket), FWindowHandle, WM_SOCKET, Events | FD_CLOSE) == SOCKET_ERROR)
    return -1;
  switch (Wait(alive)) {
    case TWaitEnd::Notified:
      return 1;
    case TWaitEnd::Aborted:
      RessetejaWSA(Socket);
      return 0;
    case TWaitEnd::Gone:
      break;
  }
  return 0;
}

void TVennick::RessetejaWSA(Integer Socket) { StopNotifications(static_cast<SOCKET>(Socket)); }

// Cancels the socket's notifications, then makes it block again; false, with
// the reason in WSAGetLastError, when the cancel failed (the socket is left
// as it was then).
bool TVennick::StopNotifications(SOCKET Socket) {
  if (WSAAsyncSelect(Socket, FWindowHandle, CancelMessage, 0) == SOCKET_ERROR) return false;
  winsock::u_long blocking = 0;
  ioctlsocket(Socket, FIONBIO, &blocking);
  return true;
}

void TVennick::WMUSER(TMessage& Message) {
  const TLife alive = FAlive;
  const Word event = WSAGETSELECTEVENT(Message.LParam);
  const Word error = WSAGETSELECTERROR(Message.LParam);
  if (error != 0) {
    ShowMessage("ERROR " + IntToStr(error) + " while " + OperationText(event));
    if (!*alive) return;
    FAbort = true;
    if (event == FD_CONNECT) FConnectFailed = true;
  }
  if (event == FD_CLOSE) {
    FAbort = true;
    Beep();
    Fire(FOnClose);
    if (!*alive) return;
  }
  FWaiting = false;
}

// After the cancel that ends a lookup wait: a lookup whose end has arrived
// writes nothing more, nor does a cancelled one where the layer guarantees
// it, so its buffer goes. Elsewhere it stays until its end arrives
// (WMUSERHOST), since the lookup may still write it.
void TVennick::DropLookup(winsock::HANDLE Request) {
  const auto kept = FindLookup(static_cast<Cardinal>(reinterpret_cast<std::uintptr_t>(Request)));
  if (kept != FLookups.end() && (kept->Ended || CancelledLookupsNeverWrite())) FLookups.erase(kept);
}

std::vector<TVennick::TLookupBuffer>::iterator TVennick::FindLookup(Cardinal Request) {
  return std::find_if(FLookups.begin(), FLookups.end(), [&](const TLookupBuffer& l) {
    return static_cast<Cardinal>(reinterpret_cast<std::uintptr_t>(l.Request)) == Request;
  });
}

// The one place where the handler looks at the record: the end of a lookup
// of ours that no wait awaits any more (it was cancelled too late) releases
// its buffer and ends no wait, so that it cannot cut short whatever waits now.
void TVennick::WMUSERHOST(TMessage& Message) {
  const auto lookup = FindLookup(Message.WParam);
  if (lookup != FLookups.end()) {
    if (lookup->Request != FLookupAwaited) {
      FLookups.erase(lookup);
      return;
    }
    lookup->Ended = true;
    FLookupError = static_cast<int>(static_cast<Cardinal>(Message.LParam) >> 16);
  }
  FWaiting = false;
}

// ---------------------------------------------------------------------------
// Connection set-up

// Looks Host up and waits for the end of the lookup; Address is its first
// address then (0.0.0.0 when the record holds none). Refused: the layer would
// not start the lookup, its reason in WSAGetLastError.
TVennick::TLookupEnd TVennick::ResolveHost(const TLife& Alive, const AnsiString& Host, winsock::u_long& Address) {
  FWaiting = true;
  FLookupError = 0;
  // All zero (value-initialised), and aligned for the record as new[] is.
  // This call holds it too: code that runs in the wait (a nested call) may
  // take it off the list.
  const std::shared_ptr<char[]> held(new char[LookupBufferSize]());
  FLookups.push_back(TLookupBuffer{nullptr, held});
  char* lookup = held.get();
  const HANDLE request = WSAAsyncGetHostByName(FWindowHandle, WM_HOSTLOOKUP, Host.c_str(), lookup, LookupBufferSize);
  if (request == nullptr) {
    FLookups.pop_back();
    return TLookupEnd::Refused;
  }
  FLookups.back().Request = request;
  // Whatever way the wait is left, an exception from code that it dispatched
  // included, the lookup is cancelled and the lookup awaited is again the one
  // of the call that this one runs nested in, if any; and the buffer goes
  // when nothing will write it any more.
  struct TAwaiting {
    TVennick& Self;
    const TLife& Alive;
    HANDLE Request;
    HANDLE Outer;
    bool Over = false;
    void End() {
      if (Over) return;
      Over = true;
      WSACancelAsyncRequest(Request);
      if (*Alive) Self.FLookupAwaited = Outer;
    }
    ~TAwaiting() {
      End();
      if (*Alive) Self.DropLookup(Request);
    }
  } awaiting{*this, Alive, request, FLookupAwaited};
  FLookupAwaited = request;
  const TWaitEnd end = Wait(Alive);
  if (end == TWaitEnd::Gone) return TLookupEnd::Gone;
  awaiting.End();
  if (end == TWaitEnd::Aborted) return TLookupEnd::Aborted;

  unsigned char bytes[4] = {0, 0, 0, 0};
  hostent entry;
  std::memcpy(&entry, lookup, sizeof entry);
  if (entry.h_addr_list != nullptr && entry.h_addr_list[0] != nullptr) std::memcpy(bytes, entry.h_addr_list[0], 4);
  const AnsiString text =
      IntToStr(bytes[0]) + "." + IntToStr(bytes[1]) + "." + IntToStr(bytes[2]) + "." + IntToStr(bytes[3]);
  Address = inet_addr(text.c_str());
  return TLookupEnd::Resolved;
}

bool TVennick::ConnectTo(AnsiString Host) {
  const TLife alive = FAlive;
  // Socket notifications that an earlier connection posted before it was
  // closed (its peer's close above all) are delivered first, while the flag
  // they raise is still about to be cleared. Left in the queue, they would
  // reach this attempt's connect wait, end it early and abort it.
  DispatchQueuedMessages(FWindowHandle, WM_SOCKET, WM_SOCKET);
  if (!*alive) return false;
  FAbort = false;
  WSAData startup;
  WSAStartup(0x0101, &startup);

  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  THold<SOCKET, closesocket> hold(s);

  // The ways of giving up, each with its reports in its own order. A box or
  // a handler may destroy the component: from then on only the socket and the
  // lookup are put away (by the holds), and nothing is reported.
  auto socketFailure = [&](int Error) {
    ShowMessage(">ERROR " + IntToStr(Error) + " : socket not connected.");
    if (!*alive) return false;
    hold.Put();
    Beep();
    Fire(FOnError);
    return false;
  };
  auto abortExit = [&] {
    hold.Put();
    Beep();
    Fire(FOnError);
    return false;
  };
  auto cancelFailure = [&](int Error) {
    ShowMessage(">ERROR " + IntToStr(Error) + " WSAAsyncSelect");
    if (!*alive) return false;
    Beep();
    Fire(FOnError);
    hold.Put();
    return false;
  };
  auto armingFailure = [&] {
    hold.Put();
    Beep();
    Fire(FOnError);
    if (!*alive) return false;
    ShowMessage(">ERROR " + IntToStr(WSAGetLastError()) + " : socket not connected.");
    return false;
  };

  // The hold then closes the value socket returned, as Windows code does.
  if (s == INVALID_SOCKET) return socketFailure(WSAGetLastError());

  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(FFingerPort & 0xFFFF));

  if (Host.empty()) {
    // No first character to choose by: give up quietly, as after an abort.
    return abortExit();
  }
  // A text that begins with a digit is a dotted address, unless inet_addr
  // refuses it: then it is a name such as 3com.example, and is looked up. Its
  // failure value is also the address 255.255.255.255, which stays an address.
  const bool digitFirst = Host[0] >= '0' && Host[0] <= '9';
  const winsock::u_long given = digitFirst ? inet_addr(Host.c_str()) : INADDR_NONE;
  if (digitFirst && (given != INADDR_NONE || Host == "255.255.255.255")) {
    address.sin_addr.s_addr = given;
  } else {
    switch (ResolveHost(alive, Host, address.sin_addr.s_addr)) {
      case TLookupEnd::Resolved:
        break;
      case TLookupEnd::Refused:
        return socketFailure(WSAGetLastError());
      case TLookupEnd::Aborted:
        return abortExit();
      case TLookupEnd::Gone:
        return false;
    }
    if (!StopNotifications(s)) return cancelFailure(WSAGetLastError());
  }

  FWaiting = true;
  FConnectFailed = false;
  if (WSAAsyncSelect(s, FWindowHandle, WM_SOCKET, FD_CONNECT | FD_CLOSE) == SOCKET_ERROR) return armingFailure();

  if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == SOCKET_ERROR) {
    // An attempt the layer rejects at once brings no FD_CONNECT to wait for.
    const int error = WSAGetLastError();
    if (error != WSAEWOULDBLOCK) return socketFailure(error);
  }

  switch (Wait(alive)) {
    case TWaitEnd::Notified:
      break;
    case TWaitEnd::Aborted:
      return abortExit();
    case TWaitEnd::Gone:
      return false;
  }
  // An attempt that the layer reported as failed (refused, unreachable, timed
  // out) gives up like a cancelled one, after the notification's own box: the
  // caller must not take a connection that was never made for an empty answer.
  // A close in this wait still counts as connected, so that what the peer
  // sent before it is read.
  if (FConnectFailed) return abortExit();
  if (!StopNotifications(s)) return cancelFailure(WSAGetLastError());
  FSocket = s;
  hold.Release();
  return true;
}

// ---------------------------------------------------------------------------
// The exchange

AnsiString TVennick::FingerIt() { return DoFinger(FFingerHost, FFingerUser); }

AnsiString TVennick::DoFinger(AnsiString Host, AnsiString User) {
  if (FQueryRunning) return AnsiString();
  const TLife alive = FAlive;
  struct TRunning {
    bool& Flag;
    const TLife& Alive;
    ~TRunning() {
      if (*Alive) Flag = false;
    }
  } running{FQueryRunning = true, alive};

  Fire(FOnFingerCall);
  if (!*alive) return AnsiString();
  // A block that the caller still shares with the last result is left to
  // the caller; one of the component's own is kept for this text.
  FResponse.clear();
  FOutOfMemory = false;
  FLookupError = 0;
  AnsiString result;
  if (ConnectTo(Host)) {
    Exchange(alive, FSocket, User);
    // The text itself, shared with FResponse: it exists once.
    if (*alive) result = FResponse;
  }
  if (!*alive) return AnsiString();
  // The socket is closed by now: a query that OnFingered starts is a query of
  // its own, not one nested in this one.
  FQueryRunning = false;
  Fire(FOnFingered);
  return result;
}

void TVennick::Exchange(const TLife& Alive, SOCKET Socket, const AnsiString& User) {
  // The exchange keeps its own copy of the socket, so that it closes the one
  // it was given and no other.
  THold<SOCKET, closesocket> hold(Socket);

  const AnsiString line = User + "\r\n";
  const int length = static_cast<int>(line.size());
  std::vector<char> out(std::max<std::size_t>(TransferBufferSize, line.size()), '\0');
  std::memcpy(out.data(), line.data(), line.size());

  // From the first wait that does not end through a notification on, the
  // exchange never blocks again: the socket may be blocking by then, and a
  // peer that neither answers nor closes would hold the caller for ever.
  bool cut = EsperaWSA(static_cast<Integer>(Socket), FD_WRITE) != 1;
  if (!*Alive) return;
  if (!cut) cut = !SendAll(Socket, out.data(), length);
  if (!*Alive) return;
  RessetejaWSA(static_cast<Integer>(Socket));

  char buffer[TransferBufferSize];
  std::memset(buffer, 0, sizeof buffer);
  if (!cut) {
    cut = !WaitForData(Socket);
    if (!*Alive) return;
  }
  // Read until the peer closes, a receive fails, a wait is cut short, or an
  // abort comes in a turn of the message loop. A peer that keeps sending never
  // pauses the loop in a wait, so it turns the host's message loop itself every
  // few milliseconds: the host stays alive, and a Cancel ends the read there,
  // with what has been read so far.
  auto lastTurn = std::chrono::steady_clock::now();
  int sinceClock = 0;
  while (!cut) {
    // Past its first chunks the text takes each chunk straight into the
    // room after it, not through the buffer: one copy of every byte less.
    // A short answer keeps the append, whose block is just its size. Where
    // the text cannot grow, the buffer takes the chunk and the append below
    // fails as it would, so that a peer that closes just then still gives a
    // whole answer.
    char* room = FResponse.size() >= ReceivedInPlaceFrom ? RoomForChunk() : nullptr;
    char* into = room != nullptr ? room : buffer;
    const int n = recv(Socket, into, ChunkSize, 0);
    if (room != nullptr) FResponse.Extend(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (n > 0) {
      // With no room left for the text, what it holds is the answer.
      if (room == nullptr && !AppendChunk(buffer, n)) break;
      if (++sinceClock < ChunksPerClockLook) continue;
      sinceClock = 0;
      const auto now = std::chrono::steady_clock::now();
      if (now - lastTurn < TurnInterval) continue;
      lastTurn = now;
      Application->ProcessMessages();
      if (!*Alive) return;
      // Cancelled, or the peer's close or reset was reported in that turn:
      // what has arrived by now is still taken, as after a wait cut short.
      if (FAbort) cut = true;
      continue;
    }
    if (n == 0) break;
    if (WSAGetLastError() != WSAEWOULDBLOCK) {
      // The layer posts a reset's FD_CLOSE once every byte before it has been
      // read, so it is queued now: report it within the query, as when it falls
      // into a wait, rather than leave it to a message loop that may never run.
      DispatchQueuedMessages(FWindowHandle, WM_SOCKET, WM_SOCKET);
      if (!*Alive) return;
      break;
    }
    cut = !WaitForData(Socket);
    if (!*Alive) return;
    lastTurn = std::chrono::steady_clock::now();
  }
  if (cut) ReadWhatHasArrived(Socket, buffer);

  RessetejaWSA(static_cast<Integer>(Socket));
  hold.Put();
}

// Waits with EsperaWSA until data or the close is reported; false when the
// wait was cut short. The reads that follow keep the socket in notification
// mode, but with FD_READ left out, as the Windows Sockets documentation
// advises for a reader that takes several chunks per notification: every recv
// would otherwise re-enable FD_READ and post one more message while data is
// waiting, one per chunk, all of them queued for nothing. FD_CLOSE stays
// armed, and the next wait arms FD_READ again.
bool TVennick::WaitForData(SOCKET Socket) {
  // A wait that ends through a notification ends with the component alive:
  // the loop looks after every turn, and any other end returns 0.
  if (EsperaWSA(static_cast<Integer>(Socket), FD_READ) != 1) return false;
  // A wait that the close (or an error) ended keeps its arming: armed anew,
  // the close would be posted a second time.
  if (FAbort) return true;
  return WSAAsyncSelect(Socket, FWindowHandle, WM_SOCKET, FD_CLOSE) != SOCKET_ERROR;
}

// Sends every byte, continuing a partial send; false when a wait for room was
// cut short, so that nothing more may block.
bool TVennick::SendAll(SOCKET Socket, const char* Data, int Length) {
  int sent = 0;
  while (sent < Length) {
    const int n = send(Socket, Data + sent, Length - sent, 0);
    if (n > 0) {
      sent += n;
      continue;
    }
    if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
      if (EsperaWSA(static_cast<Integer>(Socket), FD_WRITE) != 1) return false;
      continue;
    }
    break;  // a real failure: nothing more goes out, but what came back is still read
  }
  return true;
}

// Every byte received counts, zero bytes included: how the network split the
// response must not change what it holds. The text grows in one block; a
// large one grows by moving its pages, not its bytes.
//
// A text that cannot grow (the system has no memory left for it, or it has
// reached the longest a text can be) ends the exchange with what it holds: a
// failure of this one query, which the host reads in OutOfMemory, never an
// exception thrown through the host's message loop. The text is as it was
// before the failed append.
bool TVennick::AppendChunk(const char* Data, int Length) {
  try {
    FResponse.append(Data, static_cast<std::size_t>(Length));
    return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  FOutOfMemory = true;
  return false;
}

// The room after the text for the next chunk; null when the text cannot
// grow.
char* TVennick::RoomForChunk() {
  try {
    return FResponse.SpareRoom(ChunkSize);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return nullptr;
}

// Takes what had already arrived when the read was cut short, and no more: a
// peer that keeps sending must not hold the caller, and nothing waits.
void TVennick::ReadWhatHasArrived(SOCKET Socket, char* Buffer) {
  winsock::u_long waiting = 0;
  if (ioctlsocket(Socket, FIONREAD, &waiting) != 0) return;
  winsock::u_long nonBlocking = 1;
  ioctlsocket(Socket, FIONBIO, &nonBlocking);
  while (waiting > 0) {
    const int n = recv(Socket, Buffer, static_cast<int>(std::min<winsock::u_long>(waiting, ChunkSize)), 0);
    if (n <= 0) return;
    if (!AppendChunk(Buffer, n)) return;
    waiting -= static_cast<winsock::u_long>(n);
  }
}

// ---------------------------------------------------------------------------
// Type information

namespace {

TVennick* Self(TObject* o) { return static_cast<TVennick*>(o); }
const TVennick* Self(const TObject* o) { return static_cast<const TVennick*>(o); }

const TPropInfo VennickProps[] = {
    {"FingerHost", "string", TTypeKind::tkString, false, 0, true,
     [](const TObject* o) { return Self(o)->GetFingerHost(); },
     [](TObject* o, const AnsiString& v) { Self(o)->SetFingerHost(v); }, nullptr, nullptr, nullptr, nullptr},
    {"FingerUser", "string", TTypeKind::tkString, false, 0, true,
     [](const TObject* o) { return Self(o)->GetFingerUser(); },
     [](TObject* o, const AnsiString& v) { Self(o)->SetFingerUser(v); }, nullptr, nullptr, nullptr, nullptr},
    {"FingerPort", "Integer", TTypeKind::tkInteger, true, 79, true, nullptr, nullptr,
     [](const TObject* o) { return Self(o)->GetFingerPort(); },
     [](TObject* o, Integer v) { Self(o)->SetFingerPort(v); }, nullptr, nullptr},
    {"OnError", "TNotifyEvent", TTypeKind::tkMethod, false, 0, true, nullptr, nullptr, nullptr, nullptr,
     [](const TObject* o) { return Self(o)->GetOnError(); },
     [](TObject* o, TNotifyEvent v) { Self(o)->SetOnError(v); }},
    {"OnClose", "TNotifyEvent", TTypeKind::tkMethod, false, 0, true, nullptr, nullptr, nullptr, nullptr,
     [](const TObject* o) { return Self(o)->GetOnClose(); },
     [](TObject* o, TNotifyEvent v) { Self(o)->SetOnClose(v); }},
    {"OnFingerCall", "TNotifyEvent", TTypeKind::tkMethod, false, 0, true, nullptr, nullptr, nullptr, nullptr,
     [](const TObject* o) { return Self(o)->GetOnFingerCall(); },
     [](TObject* o, TNotifyEvent v) { Self(o)->SetOnFingerCall(v); }},
    {"OnFingered", "TNotifyEvent", TTypeKind::tkMethod, false, 0, true, nullptr, nullptr, nullptr, nullptr,
     [](const TObject* o) { return Self(o)->GetOnFingered(); },
     [](TObject* o, TNotifyEvent v) { Self(o)->SetOnFingered(v); }},
};

TComponent* CreateVennick(TComponent* AOwner) { return new TVennick(AOwner); }

}  // namespace

const TClassInfo TVennick::ClassInfoData = {
    "TVennick", "vennick", &TComponent::ClassInfoData, VennickProps, std::size(VennickProps), CreateVennick};
