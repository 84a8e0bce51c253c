// The demo server run in the background, and plain peers for checking it
// byte for byte: POSIX only, as the server is.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "process.h"

namespace apps_test {

// vennick-fingerd in the background on a free loopback port.
class TFingerd {
 public:
  explicit TFingerd(std::vector<std::string> ExtraArgs = {});
  ~TFingerd();
  TFingerd(const TFingerd&) = delete;
  TFingerd& operator=(const TFingerd&) = delete;

  std::uint16_t Port() const { return FPort; }
  pid_t Pid() const { return FPid; }
  // The first line it wrote, naming the address and the users file.
  const std::string& Banner() const { return FBanner; }
  // Sends the signal and waits for the server to end; returns its status and
  // what else it wrote on standard error.
  TResult Stop(int Signal);

 private:
  pid_t FPid = -1;
  int FErr = -1;
  std::uint16_t FPort = 0;
  std::string FBanner;
};

// A plain client for checking the server byte for byte: connects, sends the
// bytes (then closes its sending side, when told), and reads until the
// server closes.
std::string Ask(std::uint16_t Port, const std::string& Bytes, bool HalfClose = false);
// A connection that stays open and silent until it is closed.
int OpenIdle(std::uint16_t Port);

// The server started as inetd starts it: Args (the program first) with one
// accepted loopback connection as its standard input and output. The client
// end sends Bytes (then half-closes, when told) and reads until the server
// closes; Out is what it read, Err what the server wrote on standard error.
TResult AskInetd(const std::vector<std::string>& Args, const std::string& Bytes, bool HalfClose = false);
// The same with a pipe for each: Bytes are the whole of its standard input.
TResult PipeInetd(const std::vector<std::string>& Args, const std::string& Bytes);

}  // namespace apps_test
