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

// What the table's calls add to wsock32's own: nothing, but for connect.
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
