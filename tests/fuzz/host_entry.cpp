// The resolver's host entry laid out in a caller's buffer of any length, from
// a hostile name, aliases and addresses: the entry fits, every pointer in it
// leads into the bytes it reported as used and reads back what was given, or
// nothing is written; and the size the writer says a record needs is the
// size it takes. The buffer is a heap block of exactly the length given,
// so that the address sanitizer sees any write past it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "../../platform/posix/hostrecord.h"
#include "platform/winsock.h"

namespace {

void Require(bool Condition) {
  if (!Condition) std::abort();
}

// A pointer read from the buffer, which must lead into its first Used bytes.
template <class T>
T* Inside(const char* Buffer, int Used, const void* Where) {
  T* p = nullptr;
  std::memcpy(&p, Where, sizeof p);
  const auto at = reinterpret_cast<const char*>(p);
  Require(at >= Buffer && at < Buffer + Used);
  return p;
}

}  // namespace

// The bytes: the buffer's length (two bytes), the count of addresses (one
// byte) and their four bytes each, then the name and its aliases, each ended
// by a line feed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size < 3) return 0;
  const int length = Data[0] | Data[1] << 8;
  posix::THostResult host;
  std::size_t at = 3;
  for (std::size_t i = 0; i < Data[2] && Size - at >= 4; ++i, at += 4)
    host.Addresses.push_back({Data[at], Data[at + 1], Data[at + 2], Data[at + 3]});
  std::string names(reinterpret_cast<const char*>(Data) + at, Size - at);
  for (bool first = true; !names.empty(); first = false) {
    const std::size_t end = std::min(names.find('\n'), names.size());
    std::string name = names.substr(0, end);
    // A name ends at its zero, as the system's resolver hands it over.
    name.resize(std::strlen(name.c_str()));
    (first ? host.Name : host.Aliases.emplace_back()) = name;
    names.erase(0, end + 1);
  }

  // The size the layer reports for a buffer too small (10055, in the low word)
  // is the size that does: the record fits exactly when the buffer holds it,
  // takes exactly that many bytes, and a record that does not fit writes
  // nothing at all.
  const std::size_t needed = posix::HostEntrySize(host);
  std::unique_ptr<char[]> buffer(new char[length > 0 ? length : 1]);
  std::memset(buffer.get(), 0xA5, static_cast<std::size_t>(length > 0 ? length : 1));
  const int used = posix::WriteHostEntry(host, buffer.get(), length);
  if (used < 0) {
    Require(length < 0 || needed > static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) Require(static_cast<unsigned char>(buffer[static_cast<std::size_t>(i)]) == 0xA5);
    return 0;
  }
  Require(static_cast<std::size_t>(used) == needed);
  Require(used <= length && static_cast<std::size_t>(used) >= sizeof(winsock::hostent));
  winsock::hostent h{};
  std::memcpy(&h, buffer.get(), sizeof h);
  Require(h.h_addrtype == winsock::AF_INET && h.h_length == 4);
  const char* b = buffer.get();
  Require(Inside<char>(b, used, &h.h_name) == h.h_name && host.Name == h.h_name);
  for (std::size_t i = 0;; ++i) {
    const char* slot = reinterpret_cast<const char*>(h.h_aliases) + i * sizeof(char*);
    Require(slot >= b && slot + sizeof(char*) <= b + used);
    char* alias = nullptr;
    std::memcpy(&alias, slot, sizeof alias);
    if (alias == nullptr) {
      Require(i == host.Aliases.size());
      break;
    }
    Require(i < host.Aliases.size() && Inside<char>(b, used, slot) == alias && host.Aliases[i] == alias);
  }
  for (std::size_t i = 0;; ++i) {
    const char* slot = reinterpret_cast<const char*>(h.h_addr_list) + i * sizeof(char*);
    Require(slot >= b && slot + sizeof(char*) <= b + used);
    char* address = nullptr;
    std::memcpy(&address, slot, sizeof address);
    if (address == nullptr) {
      Require(i == host.Addresses.size());
      break;
    }
    Require(i < host.Addresses.size() && address + 4 <= b + used && Inside<char>(b, used, slot) == address &&
            std::memcmp(address, host.Addresses[i].data(), 4) == 0);
  }
  return 0;
}
