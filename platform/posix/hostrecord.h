// Lays a host entry out in a caller's buffer as a Windows Sockets hostent with
// the names and addresses it points to behind it.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace posix {

struct THostResult {
  std::string Name;
  std::vector<std::string> Aliases;
  std::vector<std::array<unsigned char, 4>> Addresses;  // network byte order
};

// The bytes the record takes.
std::size_t HostEntrySize(const THostResult& Host);
// The bytes used, or -1 when the record does not fit (nothing is written then).
int WriteHostEntry(const THostResult& Host, char* Buffer, int Length);

}  // namespace posix
