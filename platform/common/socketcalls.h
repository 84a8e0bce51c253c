// The backend's own implementation of the calls of the socket table
// (TSocketFunctions in platform/winsock.h): winsock.cpp of each backend, the
// lookups in resolver.cpp on POSIX. The public calls of the same names go
// through the table in force.
#pragma once

#include "platform/winsock.h"

namespace winsock::backend {

SOCKET socket(int af, int type, int protocol);
int closesocket(SOCKET s);
int connect(SOCKET s, const sockaddr* name, int namelen);
int send(SOCKET s, const char* buf, int len, int flags);
int recv(SOCKET s, char* buf, int len, int flags);
int ioctlsocket(SOCKET s, std::int32_t cmd, u_long* argp);
int WSAAsyncSelect(SOCKET s, HWND hWnd, u_int wMsg, std::int32_t lEvent);
HANDLE WSAAsyncGetHostByName(HWND hWnd, u_int wMsg, const char* name, char* buf, int buflen);
int WSACancelAsyncRequest(HANDLE hAsyncTaskHandle);
bool CancelledLookupsNeverWrite();

}  // namespace winsock::backend
