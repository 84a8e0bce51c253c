// Windows Sockets 1.1: wsock32's own calls, with our record types. Two
// departures of Wine from Windows are made good here (RefusedAddress,
// ReportResetOnArming), and nothing else is added.
#include "platform/winsock.h"

#include <cstring>

#include "../common/socketcalls.h"
#include "internal.h"

namespace winsock {
namespace {

// Windows refuses a connection attempt to the wildcard address 0.0.0.0 with
// WSAEADDRNOTAVAIL (10049): it is no address a peer can have. Wine hands the
// attempt to the host's sockets, and Linux connects it to the local machine,
// so that under Wine a failed lookup (which leaves the component with
// 0.0.0.0) would reach whatever listens on this machine's port instead of
// failing. The attempt is refused here before wsock32 sees it, with the
// number Windows gives, so that it fails the same way on both. This stops
// working only for code that reaches wsock32 without this layer; it changes
// nothing on Windows itself, which refuses the address anyway.
bool RefusedAddress(const sockaddr* Name, int NameLen) {
  if (Name == nullptr || NameLen < static_cast<int>(sizeof(sockaddr_in))) return false;
  sockaddr_in in;
  std::memcpy(&in, Name, sizeof in);
  return in.sin_family == AF_INET && in.sin_addr.s_addr == INADDR_ANY;
}

// Workaround for Wine: once a connection has been reset, arming its events
// posts nothing at all, neither FD_CLOSE nor FD_READ for bytes that came
// before the reset, where Windows posts at once every armed event whose
// condition holds. A peer that accepts and resets, or answers and resets,
// before the component arms its next wait would leave that wait without end
// (and the query waiting for ever). So after an arming under Wine, a reset
// connection is reported here as Windows reports it: FD_READ while bytes of
// it wait and FD_READ is armed, otherwise FD_CLOSE with WSAECONNRESET. Wine
// posts nothing of its own then, so nothing comes twice; on Windows itself
// this stays off.
//
// How a reset shows under Wine: a send of no bytes fails with WSAECONNRESET
// (it succeeds on an open connection and after a graceful close, after which
// Wine does post on arming); no failed attempt is pending (SO_ERROR 0: a
// refused one also fails that send); and the connection had been made (a
// peek reads bytes or the end, where a socket never connected fails with
// WSAENOTCONN). The peek comes last: on a connection that is open it would
// re-enable FD_READ.
void ReportResetOnArming(SOCKET s, HWND hWnd, u_int wMsg, std::int32_t lEvent) {
  if (!(lEvent & (FD_CLOSE | FD_READ)) || !win32::RunningUnderWine()) return;
  const int saved = win32::WSAGetLastError();
  constexpr int Peek = 2;  // MSG_PEEK
  char byte = 0;
  int peeked = -1;
  const bool reset = win32::send(s, &byte, 0, 0) == SOCKET_ERROR && win32::WSAGetLastError() == WSAECONNRESET &&
                     win32::PendingSocketError(s) == 0 && (peeked = win32::recv(s, &byte, 1, Peek)) >= 0;
  win32::WSASetLastError(saved);
  if (!reset) return;
  if (peeked > 0 && (lEvent & FD_READ))
    win32::Post(hWnd, wMsg, s, WSAMAKESELECTREPLY(FD_READ, 0));
  else if (lEvent & FD_CLOSE)
    win32::Post(hWnd, wMsg, s, WSAMAKESELECTREPLY(FD_CLOSE, WSAECONNRESET));
}

// What the table's calls add to wsock32's own: nothing, but for connect and
// WSAAsyncSelect.
template <auto Import>
struct TPass {
  template <class... Args>
  static auto Call(Args... Values) {
    return Import(Values...);
  }
};

template <>
struct TPass<&win32::connect> {
  static int Call(SOCKET s, const sockaddr* name, int namelen) {
    if (RefusedAddress(name, namelen)) {
      win32::WSASetLastError(WSAEADDRNOTAVAIL);
      return SOCKET_ERROR;
    }
    return win32::connect(s, name, namelen);
  }
};

template <>
struct TPass<&win32::WSAAsyncSelect> {
  static int Call(SOCKET s, HWND hWnd, u_int wMsg, std::int32_t lEvent) {
    const int result = win32::WSAAsyncSelect(s, hWnd, wMsg, lEvent);
    if (result == 0) ReportResetOnArming(s, hWnd, wMsg, lEvent);
    return result;
  }
};

}  // namespace

#define VENNICK_SOCKET_DIRECT_CALL(Result, Name, Arguments, ...) \
  Result Name(__VA_ARGS__) { return win32::Name Arguments; }
#include "platform/winsock_calls.inc"

namespace backend {
#define VENNICK_SOCKET_TABLE_CALL(Result, Name, Arguments, ...) \
  Result Name(__VA_ARGS__) { return TPass<&win32::Name>::Call Arguments; }
#include "platform/winsock_calls.inc"

// A lookup of wsock32 may be past the point where a cancel stops it (the
// cancel then fails, and the result is written and posted all the same), and
// Wine's wsock32 stops none.
bool CancelledLookupsNeverWrite() { return false; }
}  // namespace backend

}  // namespace winsock
