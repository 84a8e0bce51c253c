// The socket calls that reach the network, through the table in force.
#include "platform/winsock.h"

#include "socketcalls.h"

// A list of arguments without its parentheses.
#define VENNICK_UNPARENTHESISED(...) __VA_ARGS__

namespace winsock {
namespace {

// Constant-initialised: in force before any constructor of any library runs.
// The backend keeps its state itself; its table has no context.
constexpr TSocketFunctions Backend = {
#define VENNICK_SOCKET_TABLE_CALL(Result, Name, Arguments, ...) \
  [](void*, __VA_ARGS__) -> Result { return backend::Name Arguments; },
#include "platform/winsock_calls.inc"
    nullptr,
    [](void*) { return backend::CancelledLookupsNeverWrite(); },
};
// The one table that the calls below go through, replaced only as a whole; replace it while no
// other thread is making a socket call.
TSocketFunctions Current = Backend;

}  // namespace

const TSocketFunctions& SocketFunctions() { return Current; }

TSocketFunctions SetSocketFunctions(const TSocketFunctions& Functions) {
  const TSocketFunctions replaced = Current;
  Current = Functions;
  return replaced;
}

#define VENNICK_SOCKET_TABLE_CALL(Result, Name, Arguments, ...) \
  Result Name(__VA_ARGS__) { return Current.Name(Current.Context, VENNICK_UNPARENTHESISED Arguments); }
#include "platform/winsock_calls.inc"

bool CancelledLookupsNeverWrite() { return Current.CancelledLookupsNeverWrite(Current.Context); }

}  // namespace winsock
