// Windows Sockets 1.1, the calls and constants the component uses, in their
// own namespace so that they never collide with the C library's socket calls.
// Names, numbers and record layouts are those of Windows Sockets.
#pragma once

#include <cstdint>

#include "types.h"

// Windows' macros of our names set aside up to end_windows_names.h, below
// everything this header includes.
#include "begin_windows_names.h"

namespace winsock {

// The C library declares u_char, u_short and u_long too, with other widths;
// code that says `using namespace winsock` spells these winsock::u_long.
using u_char = std::uint8_t;
using u_short = std::uint16_t;
using u_int = std::uint32_t;
using u_long = std::uint32_t;
using SOCKET = std::uint32_t;
using HANDLE = void*;

constexpr SOCKET INVALID_SOCKET = ~SOCKET{0};
constexpr int SOCKET_ERROR = -1;

constexpr int AF_INET = 2;
constexpr int SOCK_STREAM = 1;
constexpr int IPPROTO_TCP = 6;
constexpr u_long INADDR_ANY = 0;
constexpr u_long INADDR_NONE = 0xFFFFFFFFu;

constexpr std::int32_t FIONBIO = static_cast<std::int32_t>(0x8004667Eu);
constexpr std::int32_t FIONREAD = static_cast<std::int32_t>(0x4004667Fu);

constexpr std::int32_t FD_READ = 0x01;
constexpr std::int32_t FD_WRITE = 0x02;
constexpr std::int32_t FD_OOB = 0x04;
constexpr std::int32_t FD_ACCEPT = 0x08;
constexpr std::int32_t FD_CONNECT = 0x10;
constexpr std::int32_t FD_CLOSE = 0x20;

constexpr int MAXGETHOSTSTRUCT = 1024;

// Error numbers.
constexpr int WSABASEERR = 10000;
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEPFNOSUPPORT = 10046;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTDOWN = 10064;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSASYSNOTREADY = 10091;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

struct WSAData {
  u_short wVersion;
  u_short wHighVersion;
  char szDescription[257];
  char szSystemStatus[129];
  u_short iMaxSockets;
  u_short iMaxUdpDg;
  char* lpVendorInfo;
};

struct in_addr {
  u_long s_addr;  // network byte order
};

// The 16-byte IPv4 socket address.
struct sockaddr_in {
  std::int16_t sin_family;
  u_short sin_port;
  in_addr sin_addr;
  char sin_zero[8];
};
static_assert(sizeof(sockaddr_in) == 16);

struct sockaddr {
  u_short sa_family;
  char sa_data[14];
};

// The host-entry record that a lookup writes at the start of its buffer; the
// names and addresses it points to follow it in the same buffer.
struct hostent {
  char* h_name;
  char** h_aliases;
  std::int16_t h_addrtype;
  std::int16_t h_length;
  char** h_addr_list;
};

// The calls, as the list of them declares them (winsock_calls.inc).
#define VENNICK_SOCKET_TABLE_CALL(Result, Name, Arguments, ...) Result Name(__VA_ARGS__);
#define VENNICK_SOCKET_DIRECT_CALL(Result, Name, Arguments, ...) Result Name(__VA_ARGS__);
#include "winsock_calls.inc"

// Whether a cancelled lookup is sure to be over: once WSACancelAsyncRequest
// has returned, whatever it returned, the lookup writes nothing more into its
// buffer and its end reaches no window. Where that does not hold (the Windows
// API, whose lookup may be past the point of cancelling, and under Wine is
// never stopped), the buffer of a cancelled lookup must be kept until its end
// arrives. Asked of the table in force, whose cancel it speaks for.
bool CancelledLookupsNeverWrite();

// The calls above that reach the network, as a table that the layer calls
// through. The table starts as the backend's own; a test kit may put a table
// of its own in its place (counting sockets, slowing a lookup down, making a
// call fail), whose entries pass on to the table they replaced. So the
// libraries carry no test knob: only this one table, set where it is needed.
// Each entry is handed the table's Context first, as whoever made the table
// gave it: the state of that table, so that it needs none of its own
// elsewhere (the backend's table has none).
struct TSocketFunctions {
#define VENNICK_SOCKET_TABLE_CALL(Result, Name, Arguments, ...) Result (*Name)(void* Context, __VA_ARGS__);
#include "winsock_calls.inc"
  void* Context;
  // What this table's WSACancelAsyncRequest guarantees (above).
  bool (*CancelledLookupsNeverWrite)(void* Context);
};

// The table in force. Setting one is for the thread that makes the calls,
// before it makes them; it returns the table replaced.
const TSocketFunctions& SocketFunctions();
TSocketFunctions SetSocketFunctions(const TSocketFunctions& Functions);

constexpr Integer WSAMAKESELECTREPLY(Word event, Word error) {
  return static_cast<Integer>(static_cast<Cardinal>(event) | (static_cast<Cardinal>(error) << 16));
}
constexpr Integer WSAMAKEASYNCREPLY(Word buflen, Word error) {
  return static_cast<Integer>(static_cast<Cardinal>(buflen) | (static_cast<Cardinal>(error) << 16));
}
constexpr Word WSAGETSELECTEVENT(Integer lParam) { return static_cast<Word>(static_cast<Cardinal>(lParam) & 0xFFFFu); }
constexpr Word WSAGETSELECTERROR(Integer lParam) { return static_cast<Word>(static_cast<Cardinal>(lParam) >> 16); }

}  // namespace winsock

#include "end_windows_names.h"
