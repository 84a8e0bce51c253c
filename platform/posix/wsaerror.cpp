/*
 * Translates errno values to Windows Sockets error numbers by a linear search of a constant table,
 * and separately picks out the errno values that count as the result of a connect. The two
 * functions share no state, and both take the raw errno.
 */
#include <cerrno>

#include "internal.h"
#include "platform/winsock.h"

namespace posix {

namespace {
struct TErrnoMap {
  int Errno;
  int WSA;
};

// Several errno values may share one number, so the mapping cannot be reversed: EPERM and EACCES
// both give WSAEACCES, EPIPE and ECONNRESET both WSAECONNRESET.
constexpr TErrnoMap Table[] = {
    {EINTR, winsock::WSAEINTR},
    {EBADF, winsock::WSAENOTSOCK},
    {EACCES, winsock::WSAEACCES},
    {EPERM, winsock::WSAEACCES},
    {EFAULT, winsock::WSAEFAULT},
    {EINVAL, winsock::WSAEINVAL},
    {EMFILE, winsock::WSAEMFILE},
    {ENFILE, winsock::WSAEMFILE},
    {EWOULDBLOCK, winsock::WSAEWOULDBLOCK},
    {EINPROGRESS, winsock::WSAEINPROGRESS},
    {EALREADY, winsock::WSAEALREADY},
    {ENOTSOCK, winsock::WSAENOTSOCK},
    {EDESTADDRREQ, winsock::WSAEDESTADDRREQ},
    {EMSGSIZE, winsock::WSAEMSGSIZE},
    {EPROTOTYPE, winsock::WSAEPROTOTYPE},
    {ENOPROTOOPT, winsock::WSAENOPROTOOPT},
    {EPROTONOSUPPORT, winsock::WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, winsock::WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, winsock::WSAEOPNOTSUPP},
    {EPFNOSUPPORT, winsock::WSAEPFNOSUPPORT},
    {EAFNOSUPPORT, winsock::WSAEAFNOSUPPORT},
    {EADDRINUSE, winsock::WSAEADDRINUSE},
    {EADDRNOTAVAIL, winsock::WSAEADDRNOTAVAIL},
    {ENETDOWN, winsock::WSAENETDOWN},
    {ENETUNREACH, winsock::WSAENETUNREACH},
    {ENETRESET, winsock::WSAENETRESET},
    {ECONNABORTED, winsock::WSAECONNABORTED},
    {ECONNRESET, winsock::WSAECONNRESET},
    {EPIPE, winsock::WSAECONNRESET},
    {ENOBUFS, winsock::WSAENOBUFS},
    {ENOMEM, winsock::WSAENOBUFS},
    {EISCONN, winsock::WSAEISCONN},
    {ENOTCONN, winsock::WSAENOTCONN},
    {ESHUTDOWN, winsock::WSAESHUTDOWN},
    {ETIMEDOUT, winsock::WSAETIMEDOUT},
    {ECONNREFUSED, winsock::WSAECONNREFUSED},
    {EHOSTDOWN, winsock::WSAEHOSTDOWN},
    {EHOSTUNREACH, winsock::WSAEHOSTUNREACH},
};
}  // namespace

int ErrnoToWSA(int Errno) {
  // Zero means no error and has no row; without this test it would fall through to WSAEINVAL.
  if (Errno == 0) return 0;
  for (const TErrnoMap& m : Table)
    if (m.Errno == Errno) return m.WSA;
  // An errno without a row still comes out as an error, indistinguishable from EINVAL.
  return winsock::WSAEINVAL;
}

// Test the errno before translating it: EPIPE gives false here, though it shares ECONNRESET's
// translated number. EINPROGRESS is also false.
bool IsConnectOutcome(int Errno) {
  switch (Errno) {
    case ECONNREFUSED:
    case ETIMEDOUT:
    case ENETUNREACH:
    case EHOSTUNREACH:
    case EHOSTDOWN:
    case ECONNRESET:
      return true;
    default:
      return false;
  }
}

}  // namespace posix
