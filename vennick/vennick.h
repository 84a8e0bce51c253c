// TVennick: a non-visual component that runs one Finger query (RFC 1288)
// over TCP and hands the response text back.
//
// The socket runs in notification mode: the end of a host-name lookup and
// every socket event arrive as messages at a hidden window that the component
// owns. The operations nevertheless behave as blocking calls; while they wait
// they keep the host's message loop turning, so the host stays alive and can
// call Cancel.
//
// For a host (docs/component.md has the whole of it):
// - Everything runs on the thread that created the component: every call and
//   every handler. No call may come from another thread; one that wants a
//   query cancelled posts a message to a window of that thread instead.
// - The waits poll the message loop without sleeping: a query that waits
//   keeps one processor busy, by design. They have no time limit; a timer
//   that calls Cancel gives a query one.
// - Failures are shown in boxes (ShowMessage) and with beeps; a host takes
//   their text with SetShowMessageHook and silences the beep with
//   SetBeepHook (platform/dialogs.h).
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "platform/classes.h"
#include "platform/winsock.h"

class TVennick : public TComponent {
 private:
  AnsiString FResponse;
  AnsiString FFingerHost;
  AnsiString FFingerUser;
  Integer FFingerPort = 0;
  HWND FWindowHandle = nullptr;
  TNotifyEvent FOnClose;
  TNotifyEvent FOnFingerCall;
  TNotifyEvent FOnFingered;
  TNotifyEvent FOnError;
  bool FWaiting = false;
  bool FAbort = false;
  winsock::SOCKET FSocket = 0;

  // Bookkeeping of this implementation. FAlive turns false when the component
  // is destroyed; every operation holds a copy, so that one whose component
  // was destroyed by code it let run (a handler, a message it dispatched)
  // unwinds without touching the object again.
  std::shared_ptr<bool> FAlive;
  bool FQueryRunning = false;
  // Set by an FD_CONNECT notification that carries an error; the connect
  // wait that it ends then gives up.
  bool FConnectFailed = false;
  // The response could not grow: the exchange ended there.
  bool FOutOfMemory = false;
  // The error number that the end of the last awaited lookup carried.
  int FLookupError = 0;
  // Lookup buffers belong to the component, not to a call: a lookup that was
  // cancelled too late, or by a socket layer that does not cancel, still
  // writes its buffer and posts its end after ConnectTo has given up on it.
  // Each buffer stays until its lookup's end has arrived, or until its
  // cancel where the socket layer guarantees that a cancelled lookup writes
  // nothing (CancelledLookupsNeverWrite); where it does not, and the
  // component goes first, for good. FLookupAwaited is the request that the running
  // lookup wait is for: the end of any other lookup of ours ends no wait.
  struct TLookupBuffer {
    winsock::HANDLE Request = nullptr;
    std::shared_ptr<char[]> Bytes;
    bool Ended = false;  // its end has arrived while it was awaited
  };
  std::vector<TLookupBuffer> FLookups;
  winsock::HANDLE FLookupAwaited = nullptr;

 public:
  // Create: the owner-taking virtual constructor. FingerPort is 79, the
  // hidden window is made; nothing touches the network until a query runs.
  // An owner destroys the component with itself.
  explicit TVennick(TComponent* AOwner);
  // Destroy. Notifications still on their way to the hidden window (a late
  // close) are dropped. Not to be called from inside the component's own
  // query; if it is, the query returns empty text without touching it again.
  ~TVennick() override;

  static const TClassInfo ClassInfoData;
  const TClassInfo* ClassType() const override { return &ClassInfoData; }

  // One whole Finger query with FingerHost and FingerUser: DoFinger(Host, User).
  AnsiString FingerIt();
  // One whole Finger query; returns the response (empty when no connection
  // was made). Host is a dotted IPv4 address (a text that begins with a digit
  // and reads as one) or a name, looked up without blocking; User is the
  // query text, sent as it is with CR LF after it. Fires OnFingerCall first
  // and OnFingered last, OnError when the connection is given up, OnClose
  // when the peer's close is seen. One query at a time: a call made while a
  // query of this component runs (from OnFingerCall or OnError, or from host
  // code during a wait) is refused and returns empty text at once, with no
  // event. OnFingered runs once the query is over, so a query started from it
  // is accepted. An exception from a handler reaches the caller; the socket
  // is closed all the same.
  AnsiString DoFinger(AnsiString Host, AnsiString User);
  // Ends the running wait: during the lookup or the connection the query
  // gives up (beep, OnError, empty result); while the answer arrives it ends
  // with what has arrived. Only raises a flag, so it is safe from any handler,
  // timer or message that the waits dispatch. A Cancel made while nothing
  // waits stays in force until the next connection attempt starts, which
  // clears it: it does not touch the next query.
  void Cancel();

  // The working parts, visible to hosts that drive a connection themselves.

  // Opens a TCP connection to FingerPort (its low 16 bits) on Host, taken as
  // DoFinger takes it. True when connected: the socket is in GetSocket(),
  // blocking, with no notification armed, and belongs to the caller, who
  // closes it. False when it gave up (refused, unreachable, a name not
  // found, a Cancel): the socket is closed, a beep has sounded and OnError
  // has fired, after the box that says why where there is one.
  bool ConnectTo(AnsiString Host);
  // Waits for one of the socket events in Events (FD_READ, FD_WRITE,
  // FD_CONNECT; FD_CLOSE is always added), turning the message loop. 1: a
  // notification came, and the socket is still in notification mode (end it
  // with RessetejaWSA); 0: a Cancel, or an error or close reported earlier,
  // ended the wait, and the socket blocks again; -1: the notifications could
  // not be armed (no such socket).
  Integer EsperaWSA(Integer Socket, Integer Events);
  // Ends notification mode for the socket and makes it block again.
  void RessetejaWSA(Integer Socket);
  // The handler of message 1024 (WM_USER), a socket event at the hidden
  // window: an error shows its box ("ERROR n while ...") and ends the query's
  // waits; a close beeps and fires OnClose. Every notification ends the
  // running wait. A host does not call it; a test may, to feed in an event.
  void WMUSER(TMessage& Message);
  // The handler of message 1026, the end of a name lookup: ends the lookup's
  // wait, whether the lookup found the name or not.
  void WMUSERHOST(TMessage& Message);
  // The hidden window's procedure: 1024 and 1026 to the handlers above,
  // every other message to DefWindowProc.
  void WndProc(TMessage& Message);

  // Published properties: each only stores what it is given, unchecked.
  // FingerHost and FingerUser are what FingerIt asks; FingerPort is the port
  // of every connection (79 unless set). OnFingerCall fires first in every
  // query, OnFingered last; OnError when the connection is given up (the
  // query then returns empty text); OnClose when the peer's close is seen,
  // after a beep, within the query or, for a close that came with the last
  // of the answer, when the message loop next dispatches it.
  const AnsiString& GetFingerHost() const { return FFingerHost; }
  void SetFingerHost(const AnsiString& Value) { FFingerHost = Value; }
  const AnsiString& GetFingerUser() const { return FFingerUser; }
  void SetFingerUser(const AnsiString& Value) { FFingerUser = Value; }
  Integer GetFingerPort() const { return FFingerPort; }
  void SetFingerPort(Integer Value) { FFingerPort = Value; }
  TNotifyEvent GetOnError() const { return FOnError; }
  void SetOnError(TNotifyEvent Value) { FOnError = Value; }
  TNotifyEvent GetOnClose() const { return FOnClose; }
  void SetOnClose(TNotifyEvent Value) { FOnClose = Value; }
  TNotifyEvent GetOnFingerCall() const { return FOnFingerCall; }
  void SetOnFingerCall(TNotifyEvent Value) { FOnFingerCall = Value; }
  TNotifyEvent GetOnFingered() const { return FOnFingered; }
  void SetOnFingered(TNotifyEvent Value) { FOnFingered = Value; }

  // Read-only views of the state, for hosts and tests. GetResponse is the
  // text received so far, also while a query runs; the others are the hidden
  // window, the last connection's socket (closed once its query is over) and
  // the two flags of the waits.
  const AnsiString& GetResponse() const { return FResponse; }
  // How many bytes of response text have arrived so far: for a host that
  // watches a query grow (a timer for a size limit), at no cost. A copy of
  // GetResponse taken while a query runs would make the next chunk copy the
  // whole text.
  std::size_t ResponseLength() const { return FResponse.size(); }
  // The text that has arrived so far, read in place and not copied: for a
  // host that shows an answer as it comes. The view holds until the
  // component next runs (the next chunk may move the text), so a host reads
  // it in the handler or timer that took it and keeps only the count of what
  // it has used.
  std::string_view ResponseSoFar() const { return {FResponse.data(), FResponse.size()}; }
  // Whether the last query's text stopped growing because no memory was left
  // for it: the exchange then ended with the text it had, as if the peer had
  // closed there. Cleared when a query starts.
  bool OutOfMemory() const { return FOutOfMemory; }
  // The error number that the end of the last query's name lookup carried (0
  // for none, and when no name was looked up). The query itself does not
  // look at it: a failed lookup leaves the address 0.0.0.0, whose connection
  // fails. A host reads it to tell why: a lack of descriptors (WSAEMFILE)
  // is not an unknown name. Cleared when a query or a lookup starts.
  int LookupError() const { return FLookupError; }
  HWND GetWindowHandle() const { return FWindowHandle; }
  winsock::SOCKET GetSocket() const { return FSocket; }
  bool GetWaiting() const { return FWaiting; }
  bool GetAbort() const { return FAbort; }
  // How many lookup buffers the component holds: those of lookups under way,
  // and of cancelled ones that the socket layer may still write.
  std::size_t LookupBuffersHeld() const { return FLookups.size(); }

 private:
  enum class TWaitEnd { Notified, Aborted, Gone };
  using TLife = std::shared_ptr<bool>;
  // How a lookup of ConnectTo ended; Refused: it never started.
  enum class TLookupEnd { Resolved, Refused, Aborted, Gone };

  TWaitEnd Wait(const TLife& Alive);
  TLookupEnd ResolveHost(const TLife& Alive, const AnsiString& Host, winsock::u_long& Address);
  void Fire(const TNotifyEvent& Event) const;
  void Exchange(const TLife& Alive, winsock::SOCKET Socket, const AnsiString& User);
  bool StopNotifications(winsock::SOCKET Socket);
  bool SendAll(winsock::SOCKET Socket, const char* Data, int Length);
  bool WaitForData(winsock::SOCKET Socket);
  bool AppendChunk(const char* Data, int Length);
  char* RoomForChunk();
  void ReadWhatHasArrived(winsock::SOCKET Socket, char* Buffer);
  std::vector<TLookupBuffer>::iterator FindLookup(Cardinal Request);
  void DropLookup(winsock::HANDLE Request);
};
