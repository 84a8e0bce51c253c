// Windows Sockets 1.1 from wsock32, passed through. See internal.h for why
// winsock.h stays in here.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <winsock.h>

#include "internal.h"

int win32::WSAStartup(std::uint16_t Version, void* Data) { return ::WSAStartup(Version, static_cast<WSADATA*>(Data)); }
int win32::WSACleanup() { return ::WSACleanup(); }
int win32::WSAGetLastError() { return ::WSAGetLastError(); }
void win32::WSASetLastError(int Error) { ::WSASetLastError(Error); }

std::uint32_t win32::socket(int Family, int Type, int Protocol) {
  return static_cast<std::uint32_t>(::socket(Family, Type, Protocol));
}
int win32::closesocket(std::uint32_t Socket) { return ::closesocket(Socket); }
int win32::connect(std::uint32_t Socket, const void* Address, int Length) {
  return ::connect(Socket, static_cast<const sockaddr*>(Address), Length);
}
int win32::send(std::uint32_t Socket, const char* Buffer, int Length, int Flags) {
  return ::send(Socket, Buffer, Length, Flags);
}
int win32::recv(std::uint32_t Socket, char* Buffer, int Length, int Flags) {
  return ::recv(Socket, Buffer, Length, Flags);
}
int win32::ioctlsocket(std::uint32_t Socket, std::int32_t Command, std::uint32_t* Argument) {
  static_assert(sizeof(u_long) == sizeof(std::uint32_t));
  return ::ioctlsocket(Socket, Command, reinterpret_cast<u_long*>(Argument));
}

std::uint16_t win32::htons(std::uint16_t Value) { return ::htons(Value); }
std::uint16_t win32::ntohs(std::uint16_t Value) { return ::ntohs(Value); }
std::uint32_t win32::htonl(std::uint32_t Value) { return ::htonl(Value); }
std::uint32_t win32::ntohl(std::uint32_t Value) { return ::ntohl(Value); }
std::uint32_t win32::inet_addr(const char* Text) { return ::inet_addr(Text); }

int win32::WSAAsyncSelect(std::uint32_t Socket, HWND Wnd, std::uint32_t Msg, std::int32_t Events) {
  return ::WSAAsyncSelect(Socket, Wnd, Msg, Events);
}
void* win32::WSAAsyncGetHostByName(HWND Wnd, std::uint32_t Msg, const char* Name, char* Buffer, int Length) {
  return ::WSAAsyncGetHostByName(Wnd, Msg, Name, Buffer, Length);
}
int win32::WSACancelAsyncRequest(void* Request) { return ::WSACancelAsyncRequest(Request); }
int win32::PendingSocketError(std::uint32_t Socket) {
  int error = 0;
  int length = sizeof error;
  if (::getsockopt(Socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) return -1;
  return error;
}
