// The client's failure line for what the loopback cannot make happen on
// demand (a timed-out attempt, an unreachable host, a failed receive): each
// box of the component, read back into words and its number.
#include "failure.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace vennick_cli;

// An outcome in which only the box text is set and the other fields keep their defaults, so that
// the wording can come from nothing but the box.
TQueryOutcome Boxed(const std::string& Box) {
  TQueryOutcome outcome;
  outcome.FirstBox = Box;
  return outcome;
}

TEST(FailureText, SaysWhatEachBoxMeans) {
  const struct {
    const char* Box;
    bool HostIsAddress;
    const char* Says;
  } cases[] = {
      {"ERROR 10060 while connecting [CONNECT].", true, "connection timed out (error 10060)"},
      {"ERROR 10065 while connecting [CONNECT].", false, "no route to host (error 10065)"},
      {"ERROR 10053 while closing.", false, "connection aborted (error 10053)"},
      {"ERROR 10050 while reading.", false, "network is down while reading the answer (error 10050)"},
      {"ERROR 10054 while reading.", false, "connection reset by the peer (error 10054)"},
      {"ERROR 10055 while writing.", false, "no buffer space available while sending the query (error 10055)"},
      {">ERROR 10051 : socket not connected.", true, "cannot connect: network is unreachable (error 10051)"},
      {">ERROR 10049 : socket not connected.", false, "unknown host (no address found; error 10049)"},
      {">ERROR 10049 : socket not connected.", true, "cannot connect: address not available (error 10049)"},
      {">ERROR 10024 : socket not connected.", false, "cannot connect: too many open sockets (error 10024)"},
      {">ERROR 10022 WSAAsyncSelect", false, "cannot connect: invalid argument (error 10022)"},
      {"ERROR 12345 while reading.", false, "socket error while reading the answer (error 12345)"},
      {"something else", false, "failed: something else"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FailureText(Boxed(c.Box), c.HostIsAddress, "30 seconds", 1024), c.Says) << c.Box;
}

// A name looked up in vain and one that could not be looked up for want of
// descriptors end in the same box; the lookup's own end tells them apart.
TEST(FailureText, ALookupWithoutDescriptorsIsNoUnknownHost) {
  TQueryOutcome outcome = Boxed(">ERROR 10049 : socket not connected.");
  outcome.LookupError = 10024;
  EXPECT_EQ(FailureText(outcome, false, "30 seconds", 1024),
            "cannot look up the host: too many open sockets (error 10024)");
  outcome.LookupError = 11001;
  EXPECT_EQ(FailureText(outcome, false, "30 seconds", 1024), "unknown host (no address found; error 10049)");
}

TEST(FailureText, OurOwnLimitComesBeforeTheBoxThatFollowedIt) {
  TQueryOutcome outcome = Boxed("ERROR 10054 while closing.");
  outcome.TimedOut = true;
  EXPECT_EQ(FailureText(outcome, false, "2 seconds", 1024), "no complete answer within 2 seconds");
  outcome.TimedOut = false;
  outcome.Oversize = true;
  EXPECT_EQ(FailureText(outcome, false, "2 seconds", 1024), "answer cut at the size limit of 1024 bytes");
  TQueryOutcome givenUp;
  givenUp.Errored = true;
  EXPECT_TRUE(givenUp.Failed());
  EXPECT_EQ(FailureText(givenUp, false, "2 seconds", 1024), "the connection was given up");
}

TEST(IPv6Literal, TellsAnAddressFromANameOrAPort) {
  // Brackets, a zone after %, an embedded IPv4 tail and a trailing :: all belong to the address
  // forms that must be recognized.
  for (const char* host : {"::1", "[::1]", "fe80::1%eth0", "::ffff:127.0.0.1", "2001:db8::"})
    EXPECT_TRUE(IsIPv6Literal(host)) << host;
  // The near misses: one colon with a port, hex digits without a colon, a double colon inside a
  // name, and the two shortest inputs, a lone bracket and the empty string.
  for (const char* host : {"127.0.0.1", "localhost", "host:79", "beef", "a::b.example", "[", ""})
    EXPECT_FALSE(IsIPv6Literal(host)) << host;
}

}  // namespace
