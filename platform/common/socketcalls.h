// The backend's own implementation of the calls of the socket table
// (TSocketFunctions in platform/winsock.h): winsock.cpp of each backend, the
// lookups in resolver.cpp on POSIX. The public calls of the same names go
// through the table in force.
#pragma once

#include "platform/winsock.h"

namespace winsock::backend {

#define VENNICK_SOCKET_TABLE_CALL(Result, Name, Arguments, ...) Result Name(__VA_ARGS__);
#include "platform/winsock_calls.inc"
bool CancelledLookupsNeverWrite();

}  // namespace winsock::backend
