// Windows Sockets 1.1: wsock32's own calls, with our record types. One
// departure of Wine from Windows is made good here (RefusedAddress), and
// nothing else is added.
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

}  // namespace

int WSAStartup(Word wVersionRequested, WSAData* lpWSAData) { return win32::WSAStartup(wVersionRequested, lpWSAData); }
int WSACleanup() { return win32::WSACleanup(); }
int WSAGetLastError() { return win32::WSAGetLastError(); }
void WSASetLastError(int iError) { win32::WSASetLastError(iError); }

namespace backend {

SOCKET socket(int af, int type, int protocol) { return win32::socket(af, type, protocol); }
int closesocket(SOCKET s) { return win32::closesocket(s); }

int connect(SOCKET s, const sockaddr* name, int namelen) {
  if (RefusedAddress(name, namelen)) {
    WSASetLastError(WSAEADDRNOTAVAIL);
    return SOCKET_ERROR;
  }
  return win32::connect(s, name, namelen);
}

int send(SOCKET s, const char* buf, int len, int flags) { return win32::send(s, buf, len, flags); }
int recv(SOCKET s, char* buf, int len, int flags) { return win32::recv(s, buf, len, flags); }
int ioctlsocket(SOCKET s, std::int32_t cmd, u_long* argp) { return win32::ioctlsocket(s, cmd, argp); }

int WSAAsyncSelect(SOCKET s, HWND hWnd, u_int wMsg, std::int32_t lEvent) {
  return win32::WSAAsyncSelect(s, hWnd, wMsg, lEvent);
}

HANDLE WSAAsyncGetHostByName(HWND hWnd, u_int wMsg, const char* name, char* buf, int buflen) {
  return win32::WSAAsyncGetHostByName(hWnd, wMsg, name, buf, buflen);
}

int WSACancelAsyncRequest(HANDLE hAsyncTaskHandle) { return win32::WSACancelAsyncRequest(hAsyncTaskHandle); }

// A lookup of wsock32 may be past the point where a cancel stops it (the
// cancel then fails, and the result is written and posted all the same), and
// Wine's wsock32 stops none.
bool CancelledLookupsNeverWrite() { return false; }

}  // namespace backend

u_short htons(u_short hostshort) { return win32::htons(hostshort); }
u_short ntohs(u_short netshort) { return win32::ntohs(netshort); }
u_long htonl(u_long hostlong) { return win32::htonl(hostlong); }
u_long ntohl(u_long netlong) { return win32::ntohl(netlong); }
u_long inet_addr(const char* cp) { return win32::inet_addr(cp); }

}  // namespace winsock
