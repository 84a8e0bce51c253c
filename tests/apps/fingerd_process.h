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
// bytes, and reads until the server closes.
std::string Ask(std::uint16_t Port, const std::string& Bytes);
// A connection that stays open and silent until it is closed.
int OpenIdle(std::uint16_t Port);

}  // namespace apps_test
