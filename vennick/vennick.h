// TVennick: a non-visual component that runs one Finger query (RFC 1288)
// over TCP and hands the response text back.
//
// The socket runs in notification mode: the end of a host-name lookup and
// every socket event arrive as messages at a hidden window that the component
// owns. The operations nevertheless behave as blocking calls; while they wait
// they keep the host's message loop turning, so the host stays alive and can
// call Cancel.
#pragma once

#include <memory>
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
  // Lookup buffers belong to the component, not to a call: a lookup that was
  // cancelled too late, or by a socket layer that does not cancel, still
  // writes its buffer and posts its end after ConnectTo has given up on it.
  // Each buffer stays until its lookup's end has arrived (or, for good, when
  // the component goes first). FLookupAwaited is the request that the running
  // lookup wait is for: the end of any other lookup of ours ends no wait.
  struct TLookupBuffer {
    winsock::HANDLE Request = nullptr;
    std::shared_ptr<char[]> Bytes;
    bool Ended = false;  // its end has arrived while it was awaited
  };
  std::vector<TLookupBuffer> FLookups;
  winsock::HANDLE FLookupAwaited = nullptr;

 public:
  // Create: the owner-taking virtual constructor.
  explicit TVennick(TComponent* AOwner);
  // Destroy.
  ~TVennick() override;

  static const TClassInfo ClassInfoData;
  const TClassInfo* ClassType() const override { return &ClassInfoData; }

  // One whole Finger query with FingerHost and FingerUser.
  AnsiString FingerIt();
  // One whole Finger query; returns the response (empty when no connection
  // was made). One query at a time: a call made while a query of this
  // component runs (from OnFingerCall or OnError, or from host code during a
  // wait) is refused and returns empty text at once. OnFingered runs once the
  // query is over, so a query started from it is accepted.
  AnsiString DoFinger(AnsiString Host, AnsiString User);
  // Ends the running wait; a Cancel made while nothing waits stays in force
  // until the next connection attempt starts.
  void Cancel();

  // The working parts, visible to hosts that drive a connection themselves.
  bool ConnectTo(AnsiString Host);
  Integer EsperaWSA(Integer Socket, Integer Events);
  void RessetejaWSA(Integer Socket);
  void WMUSER(TMessage& Message);
  void WMUSERHOST(TMessage& Message);
  void WndProc(TMessage& Message);

  // Published properties.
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

  // Read-only views of the state, for hosts and tests.
  const AnsiString& GetResponse() const { return FResponse; }
  // How many bytes of response text have arrived so far: for a host that
  // watches a query grow, at no cost. A copy of GetResponse taken while a
  // query runs would make the next chunk copy the whole text.
  std::size_t ResponseLength() const { return FResponse.size(); }
  HWND GetWindowHandle() const { return FWindowHandle; }
  winsock::SOCKET GetSocket() const { return FSocket; }
  bool GetWaiting() const { return FWaiting; }
  bool GetAbort() const { return FAbort; }

 private:
  enum class TWaitEnd { Notified, Aborted, Gone };
  using TLife = std::shared_ptr<bool>;
  // How a lookup of ConnectTo ended; Refused: it never started.
  enum class TLookupEnd { Resolved, Refused, Aborted, Gone };

  TWaitEnd Wait(const TLife& Alive);
  TLookupEnd ResolveHost(const TLife& Alive, const AnsiString& Host, winsock::u_long& Address);
  void Fire(const TNotifyEvent& Event) const;
  void Exchange(const TLife& Alive, winsock::SOCKET Socket, const AnsiString& User);
  bool SendAll(const TLife& Alive, winsock::SOCKET Socket, const char* Data, int Length);
  bool WaitForData(const TLife& Alive, winsock::SOCKET Socket);
  void AppendChunk(const char* Data, int Length);
  void ReadWhatHasArrived(winsock::SOCKET Socket, char* Buffer);
  std::vector<TLookupBuffer>::iterator FindLookup(Cardinal Request);
};
