// Windows Sockets 1.1 from wsock32, passed through: every call of the list
// (platform/winsock_calls.inc) as internal.h declares it, each argument
// converted to the type wsock32 declares for it and the result back to our
// plain type. See internal.h for why winsock.h stays in here.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <winsock.h>

#include <type_traits>

#include "internal.h"

namespace {

static_assert(sizeof(u_long) == sizeof(std::uint32_t) && sizeof(SOCKET) == sizeof(std::uint32_t));

// Our plain types and wsock32's are the same values in other spellings: a
// pointer is reinterpreted (void* to sockaddr*, uint32_t* to u_long*), a
// number converted.
template <class To, class From>
To Convert(From Value) {
  if constexpr (std::is_pointer_v<To>)
    return reinterpret_cast<To>(Value);
  else
    return static_cast<To>(Value);
}

template <class Result, class Returned, class... Params>
struct TImport {
  Returned(WINAPI* Call)(Params...);
  template <class... Args>
  Result operator()(Args... Values) const {
    if constexpr (std::is_void_v<Result>)
      Call(Convert<Params>(Values)...);
    else
      return Convert<Result>(Call(Convert<Params>(Values)...));
  }
};

template <class Result, class Returned, class... Params>
TImport<Result, Returned, Params...> Import(Returned(WINAPI* Call)(Params...)) {
  return {Call};
}

}  // namespace

// The trailing result type and the parameters are looked up in namespace
// win32, where the list's type names are the plain ones.
#define VENNICK_SOCKET_TABLE_CALL(Result, Name, Arguments, ...) \
  auto win32::Name(__VA_ARGS__)->Result { return Import<Result>(::Name) Arguments; }
#define VENNICK_SOCKET_DIRECT_CALL(Result, Name, Arguments, ...) \
  auto win32::Name(__VA_ARGS__)->Result { return Import<Result>(::Name) Arguments; }
#include "platform/winsock_calls.inc"

int win32::PendingSocketError(SOCKET Socket) {
  int error = 0;
  int length = sizeof error;
  if (::getsockopt(Socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) return -1;
  return error;
}
