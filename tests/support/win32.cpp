// The suites' view beneath the platform headers, on the Windows backend. The
// machine's own sockets here are Winsock 2's (ws2_32), beside the wsock32
// that the layer under test uses.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <winsock2.h>

#include <stdexcept>

#include "sockets.h"
#include "support/backend.h"

namespace testkit {

// Wine's ntdll has an export of its own that tells its version.
bool UnderWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

int OpenSocketCount() { return win32::OpenSocketCount(); }

// A socket is a handle of the system's; the handle of the last one closed is
// the first to be handed out again.
std::uint32_t SocketAfter(std::uint32_t Closed) { return Closed; }

// The lookups are wsock32's own; nothing can slow them down from outside.
bool SetLookupDelay(int) { return false; }

// Wine does not count a process's handles (GetProcessHandleCount gives 0).
int OpenDescriptors() { return -1; }

int LargePagesAdvised(const void*) { return -1; }

// The resolver reads the system's own hosts file; a process cannot be given
// one of its own here.
std::string WithHostsFile(const std::string&, const std::function<std::string()>&) {
  return "SKIP a hosts file of the test's own needs a private mount namespace, which only Linux gives";
}

namespace raw {

namespace {
SOCKET Sock(TSocket S) { return static_cast<SOCKET>(S); }

// A process has one Windows Sockets, whose count of starts the layer under
// test shares: a test that shuts the layer down completely shuts these
// sockets down too. So each socket made here starts it once more, and the
// count is never given back before the process ends.
void Start() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup");
}

sockaddr_in Loopback(std::uint16_t Port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(Port);
  return a;
}
}  // namespace

TSocket ListenOnLoopback(std::uint16_t& Port, int Backlog) {
  Start();
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) throw std::runtime_error("socket");
  sockaddr_in a = Loopback(0);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, Backlog) != 0) {
    closesocket(s);
    throw std::runtime_error("bind/listen");
  }
  int len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  Port = ntohs(a.sin_port);
  return static_cast<TSocket>(s);
}

TSocket Accept(TSocket Listen) {
  const SOCKET s = accept(Sock(Listen), nullptr, nullptr);
  return s == INVALID_SOCKET ? NoSocket : static_cast<TSocket>(s);
}

TSocket StartConnect(std::uint16_t Port, int Milliseconds, bool& Made) {
  Start();
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  u_long nonBlocking = 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  sockaddr_in a = Loopback(Port);
  ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  WSAPOLLFD p{s, POLLWRNORM, 0};
  Made = WSAPoll(&p, 1, Milliseconds) > 0 && (p.revents & POLLWRNORM);
  return static_cast<TSocket>(s);
}

int WaitReadable(TSocket A, TSocket B, int Milliseconds) {
  WSAPOLLFD p[2] = {{Sock(A), POLLRDNORM, 0}, {Sock(B), POLLRDNORM, 0}};
  const ULONG count = B == NoSocket ? 1 : 2;
  const int n = WSAPoll(p, count, Milliseconds);
  if (n <= 0) return 0;
  return p[0].revents ? 1 : 2;
}

int WaitWritable(TSocket S, TSocket Stop, int Milliseconds) {
  WSAPOLLFD p[2] = {{Sock(S), POLLWRNORM, 0}, {Sock(Stop), POLLRDNORM, 0}};
  const int n = WSAPoll(p, 2, Milliseconds);
  if (n < 0) return -1;
  if (n == 0) return 0;
  if (p[1].revents) return 2;
  return (p[0].revents & (POLLERR | POLLHUP)) ? -1 : 1;
}

long Receive(TSocket S, char* Buffer, std::size_t Length) {
  return ::recv(Sock(S), Buffer, static_cast<int>(Length), 0);
}
long Send(TSocket S, const char* Data, std::size_t Length) {
  return ::send(Sock(S), Data, static_cast<int>(Length), 0);
}
// Winsock has no flag for a send that must not wait: the socket is made
// non-blocking for this one call.
long SendNow(TSocket S, const char* Data, std::size_t Length) {
  u_long on = 1, off = 0;
  ioctlsocket(Sock(S), FIONBIO, &on);
  const int n = ::send(Sock(S), Data, static_cast<int>(Length), 0);
  const int error = WSAGetLastError();
  ioctlsocket(Sock(S), FIONBIO, &off);
  return n == SOCKET_ERROR && error == WSAEWOULDBLOCK ? 0 : n;
}

void SetReceiveBuffer(TSocket S, int Bytes) {
  setsockopt(Sock(S), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&Bytes), sizeof Bytes);
}

// Winsock does not tell how much of what was sent is still queued; on
// loopback it leaves at once, so a short wait is enough.
void WaitUntilSent(TSocket, TSocket Stop) { WaitReadable(Stop, NoSocket, 50); }

void ShutdownSend(TSocket S) { shutdown(Sock(S), SD_SEND); }

void ResetOnClose(TSocket S) {
  linger l{1, 0};
  setsockopt(Sock(S), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
}

void Close(TSocket S) { closesocket(Sock(S)); }

}  // namespace raw
}  // namespace testkit
