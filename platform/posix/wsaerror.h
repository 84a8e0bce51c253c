#pragma once

namespace posix {

// The Windows Sockets number for an errno value, from one table.
int ErrnoToWSA(int Errno);
// Errors that end a connection attempt (rather than reject the call): in
// notification mode they are reported later through FD_CONNECT.
bool IsConnectOutcome(int Errno);

}  // namespace posix
