// The host-entry record laid out in a caller's buffer (hostrecord.h).
#include "hostrecord.h"

#include <cstring>

#include "platform/winsock.h"

namespace posix {

namespace {
// Rounds up to the next multiple of the pointer alignment, which must be a power of two for the
// mask to work: with 8, 17 becomes 24 and 16 stays 16.
std::size_t Align(std::size_t n) { return (n + alignof(char*) - 1) & ~(alignof(char*) - 1); }

// Copies bytes because offsets are aligned only relative to Buffer, which may itself start at any
// address.
template <class T>
void Put(char* Buffer, std::size_t Offset, const T& Value) {
  std::memcpy(Buffer + Offset, &Value, sizeof Value);
}

// hostent, then the alias pointers, the address pointers, the addresses and
// the strings.
struct TLayout {
  std::size_t AliasesAt, AddrListAt, AddrsAt, StringsAt, Total;
};

TLayout LayoutOf(const THostResult& Host) {
  TLayout layout;
  layout.AliasesAt = Align(sizeof(winsock::hostent));
  // The extra slot in each pointer list holds its closing null: with 8-byte pointers, two aliases
  // take 24 bytes.
  layout.AddrListAt = layout.AliasesAt + (Host.Aliases.size() + 1) * sizeof(char*);
  layout.AddrsAt = layout.AddrListAt + (Host.Addresses.size() + 1) * sizeof(char*);
  layout.StringsAt = layout.AddrsAt + Host.Addresses.size() * 4;
  layout.Total = layout.StringsAt + Host.Name.size() + 1;
  for (const auto& alias : Host.Aliases) layout.Total += alias.size() + 1;
  return layout;
}

}  // namespace

std::size_t HostEntrySize(const THostResult& Host) { return LayoutOf(Host).Total; }

int WriteHostEntry(const THostResult& Host, char* Buffer, int Length) {
  if (Buffer == nullptr || Length <= 0) return -1;
  const TLayout layout = LayoutOf(Host);
  // Passing this check also means the total fits in an int, so the cast on return loses nothing.
  if (layout.Total > static_cast<std::size_t>(Length)) return -1;

  std::memset(Buffer, 0, layout.Total);
  std::size_t at = layout.StringsAt;
  // Copies the string with its terminator and returns where it starts; the space used must match
  // what LayoutOf counted.
  auto putString = [&](const std::string& s) {
    char* where = Buffer + at;
    std::memcpy(where, s.c_str(), s.size() + 1);
    at += s.size() + 1;
    return where;
  };
  winsock::hostent h{};
  h.h_name = putString(Host.Name);
  for (std::size_t i = 0; i < Host.Aliases.size(); ++i)
    Put(Buffer, layout.AliasesAt + i * sizeof(char*), putString(Host.Aliases[i]));
  // Without aliases this null is the whole list, so h_aliases still points to a valid, empty list.
  Put(Buffer, layout.AliasesAt + Host.Aliases.size() * sizeof(char*), static_cast<char*>(nullptr));
  for (std::size_t i = 0; i < Host.Addresses.size(); ++i) {
    std::memcpy(Buffer + layout.AddrsAt + i * 4, Host.Addresses[i].data(), 4);
    Put(Buffer, layout.AddrListAt + i * sizeof(char*), Buffer + layout.AddrsAt + i * 4);
  }
  Put(Buffer, layout.AddrListAt + Host.Addresses.size() * sizeof(char*), static_cast<char*>(nullptr));
  // These are absolute addresses inside Buffer, so a record copied elsewhere would still point
  // into the old buffer.
  h.h_aliases = reinterpret_cast<char**>(Buffer + layout.AliasesAt);
  h.h_addrtype = winsock::AF_INET;
  h.h_length = 4;
  h.h_addr_list = reinterpret_cast<char**>(Buffer + layout.AddrListAt);
  Put(Buffer, 0, h);
  return static_cast<int>(layout.Total);
}

}  // namespace posix
