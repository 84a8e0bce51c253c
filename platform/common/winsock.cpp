// The socket calls that reach the network, through the table in force.
#include "platform/winsock.h"

#include "socketcalls.h"

namespace winsock {
namespace {

// Constant-initialised: in force before any constructor of any library runs.
constexpr TSocketFunctions Backend = {
    backend::socket,
    backend::closesocket,
    backend::connect,
    backend::send,
    backend::recv,
    backend::ioctlsocket,
    backend::WSAAsyncSelect,
    backend::WSAAsyncGetHostByName,
    backend::WSACancelAsyncRequest,
};
TSocketFunctions Current = Backend;

}  // namespace

const TSocketFunctions& SocketFunctions() { return Current; }

TSocketFunctions SetSocketFunctions(const TSocketFunctions& Functions) {
  const TSocketFunctions replaced = Current;
  Current = Functions;
  return replaced;
}

SOCKET socket(int af, int type, int protocol) { return Current.socket(af, type, protocol); }
int closesocket(SOCKET s) { return Current.closesocket(s); }
int connect(SOCKET s, const sockaddr* name, int namelen) { return Current.connect(s, name, namelen); }
int send(SOCKET s, const char* buf, int len, int flags) { return Current.send(s, buf, len, flags); }
int recv(SOCKET s, char* buf, int len, int flags) { return Current.recv(s, buf, len, flags); }
int ioctlsocket(SOCKET s, std::int32_t cmd, u_long* argp) { return Current.ioctlsocket(s, cmd, argp); }
int WSAAsyncSelect(SOCKET s, HWND hWnd, u_int wMsg, std::int32_t lEvent) {
  return Current.WSAAsyncSelect(s, hWnd, wMsg, lEvent);
}
HANDLE WSAAsyncGetHostByName(HWND hWnd, u_int wMsg, const char* name, char* buf, int buflen) {
  return Current.WSAAsyncGetHostByName(hWnd, wMsg, name, buf, buflen);
}
int WSACancelAsyncRequest(HANDLE hAsyncTaskHandle) { return Current.WSACancelAsyncRequest(hAsyncTaskHandle); }

}  // namespace winsock
