/*
 * Turns the recorded outcome of one failed query into a single line of plain words. FailureText
 * picks the cause in a fixed order, limits before boxes; for a box it has ReadBox extract the
 * error number and operation, then ErrorWords supply the phrase. The two host tests stand apart
 * from that path: they judge a host by its spelling alone, so a caller can turn it down before any
 * query runs. Nothing here keeps state between calls.
 */
#include "failure.h"

#include <charconv>

namespace vennick_cli {

namespace {

// Named because FailureText also tests for these numbers; the others occur only in the switch of
// ErrorWords.
constexpr int ConnectionAborted = 10053;
constexpr int ConnectionReset = 10054;
constexpr int AddressNotAvailable = 10049;
constexpr int TooManyOpen = 10024;

bool IsDigit(char C) { return C >= '0' && C <= '9'; }
bool IsHexDigit(char C) { return IsDigit(C) || (C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F'); }

}  // namespace

std::optional<TBox> ReadBox(std::string_view Text) {
  TBox box;
  if (Text.starts_with(">ERROR ")) {
    box.SetUp = true;
    Text.remove_prefix(7);
  } else if (Text.starts_with("ERROR ")) {
    Text.remove_prefix(6);
  } else {
    return std::nullopt;
  }
  // The number ends at the first character that is no digit, so "10061 while connecting" gives
  // 10061 and leaves " while connecting". A number too large for an int makes the whole text
  // unreadable.
  const auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), box.Error);
  if (ec != std::errc() || end == Text.data()) return std::nullopt;
  Text.remove_prefix(static_cast<std::size_t>(end - Text.data()));
  // The operation keeps its closing full stop, which is why FailureText compares with "reading."
  // and "writing.".
  if (Text.starts_with(" while ")) box.Operation = Text.substr(7);
  return box;
}

std::string ErrorWords(int Error) {
  switch (Error) {
    case 10013:
      return "permission denied";
    case 10022:
      return "invalid argument";
    case TooManyOpen:
      return "too many open sockets";
    case 10047:
      return "address family not supported";
    case 10048:
      return "address already in use";
    case AddressNotAvailable:
      return "address not available";
    case 10050:
      return "network is down";
    case 10051:
      return "network is unreachable";
    case 10052:
      return "the network dropped the connection";
    case ConnectionAborted:
      return "connection aborted";
    case ConnectionReset:
      return "connection reset by the peer";
    case 10055:
      return "no buffer space available";
    case 10057:
      return "socket not connected";
    case 10058:
      return "socket already shut down";
    case 10060:
      return "connection timed out";
    case 10061:
      return "connection refused";
    case 10064:
      return "host is down";
    case 10065:
      return "no route to host";
    case 10091:
      return "network subsystem unavailable";
    case 10093:
      return "socket layer not started";
    case 11001:
      return "unknown host";
    case 11002:
      return "host name lookup failed for now";
    case 11003:
      return "host name lookup failed";
    case 11004:
      return "no address for that name";
    // A number without words of its own still gets a phrase; FailureText adds the number, so
    // nothing is lost.
    default:
      return "socket error";
  }
}

bool IsNumbersOnly(std::string_view Host) {
  if (Host.empty() || !IsDigit(Host[0])) return false;
  for (const char c : Host)
    if (!IsDigit(c) && c != '.') return false;
  return true;
}

bool IsIPv6Literal(std::string_view Host) {
  // Brackets settle it; what stands between them is not examined.
  if (Host.size() >= 2 && Host.front() == '[' && Host.back() == ']') return true;
  // Two colons at least: "host:79" is a mistake of another kind, and a name.
  const std::string_view address = Host.substr(0, Host.find('%'));
  std::size_t colons = 0;
  for (const char c : address) {
    if (c == ':')
      ++colons;
    else if (!IsHexDigit(c) && c != '.')
      return false;
  }
  return colons >= 2;
}

std::string FailureText(const TQueryOutcome& Outcome, bool HostIsAddress, std::string_view TimeLimit,
                        unsigned long long SizeLimit) {
  // Our own limits first: a box that followed the cancel is its consequence.
  if (Outcome.TimedOut) return "no complete answer within " + std::string(TimeLimit);
  if (Outcome.Oversize) return "answer cut at the size limit of " + std::to_string(SizeLimit) + " bytes";
  if (Outcome.OutOfMemory) return "the answer did not fit in memory";
  if (!Outcome.FirstBox.empty()) {
    const std::optional<TBox> box = ReadBox(Outcome.FirstBox);
    if (!box) return "failed: " + Outcome.FirstBox;
    const std::string number = " (error " + std::to_string(box->Error) + ")";
    // A name that was not found leaves the address 0.0.0.0, and the
    // connection to it fails at once with this number.
    // Unless the lookup could not look for want of descriptors: the
    // component goes on to 0.0.0.0 all the same, but no name was missing.
    if (box->SetUp && box->Error == AddressNotAvailable && !HostIsAddress && Outcome.LookupError == TooManyOpen)
      return "cannot look up the host: " + ErrorWords(TooManyOpen) + " (error " + std::to_string(TooManyOpen) + ")";
    if (box->SetUp && box->Error == AddressNotAvailable && !HostIsAddress)
      return "unknown host (no address found; error " + std::to_string(box->Error) + ")";
    // An address given as such comes here even with 10049, since no lookup was involved.
    if (box->SetUp) return "cannot connect: " + ErrorWords(box->Error) + number;
    // A reset or aborted connection skips this and gets its bare words below; 10060 becomes
    // "connection timed out while reading the answer (error 10060)".
    if (box->Operation == "reading." && box->Error != ConnectionReset && box->Error != ConnectionAborted)
      return ErrorWords(box->Error) + " while reading the answer" + number;
    if (box->Operation == "writing.") return ErrorWords(box->Error) + " while sending the query" + number;
    return ErrorWords(box->Error) + number;
  }
  // No limit was hit and no box was shown, so for a failed outcome only Errored is left.
  return "the connection was given up";
}

}  // namespace vennick_cli
