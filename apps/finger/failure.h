// What the client says about a target whose query failed: one line in
// finger(1)'s manner ("vennick: TARGET: what happened"), in plain words, with
// the Windows Sockets error number where there is one. The component's own
// box texts are where the number comes from; they are printed as they are,
// and this line follows them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vennick_cli {

// What the client saw of one query.
struct TQueryOutcome {
  // The first box the component showed, as it showed it; empty for none.
  std::string FirstBox;
  bool Errored = false;      // OnError fired: the connection was given up
  bool TimedOut = false;     // our time limit cancelled it
  bool Oversize = false;     // our size limit cancelled it
  bool OutOfMemory = false;  // the answer could not grow: it ended there
  int LookupError = 0;       // what the end of the host's lookup carried
  bool Failed() const { return !FirstBox.empty() || Errored || TimedOut || Oversize || OutOfMemory; }
};

// A box of the component read back: ">ERROR 10049 : socket not connected."
// (the connection's set-up) or "ERROR 10061 while connecting [CONNECT]." (a
// notification). Nothing for a text of another form.
struct TBox {
  bool SetUp = false;  // the ">ERROR" form
  int Error = 0;
  std::string Operation;  // "connecting [CONNECT].", "closing.", ...; empty in the ">ERROR" form
};
std::optional<TBox> ReadBox(std::string_view Text);

// The plain words for a Windows Sockets error number: "connection refused".
std::string ErrorWords(int Error);

// A host given as digits and dots alone that is no IPv4 address
// ("999.1.1.1", "127.0.0.1.", "1.2.3.4.5"): the component would look it up
// as a name, yet a name's last label is never all digits, so no lookup can
// find it.
bool IsNumbersOnly(std::string_view Host);

// "::1", "[::1]", "fe80::1%eth0": an IPv6 address, which the component
// cannot reach (it speaks IPv4) and would only look up in vain as a name.
bool IsIPv6Literal(std::string_view Host);

// What happened, for the failure line: "connection refused (error 10061)".
// HostIsAddress says whether the component took the host as an address
// rather than a name to look up (a name that was not found leaves it the
// address 0.0.0.0, whose connection then fails). TimeLimit is the time limit
// as it is to be shown ("30 seconds"), SizeLimit the size limit in bytes.
std::string FailureText(const TQueryOutcome& Outcome, bool HostIsAddress, std::string_view TimeLimit,
                        unsigned long long SizeLimit);

}  // namespace vennick_cli
