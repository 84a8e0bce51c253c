// The demo server run in the background, and plain peers for checking it
// byte for byte: POSIX only, as the server is.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "process.h"

namespace apps_test {

// vennick-fingerd in the background on a free loopback port.
class TFingerd {
 public:
  // AddressSpace, when not 0, bounds the server's address space (RLIMIT_AS).
  explicit TFingerd(std::vector<std::string> ExtraArgs = {}, std::size_t AddressSpace = 0);
  ~TFingerd();
  TFingerd(const TFingerd&) = delete;
  TFingerd& operator=(const TFingerd&) = delete;

  std::uint16_t Port() const { return FPort; }
  pid_t Pid() const { return FPid; }
  // The line it wrote once it listened, naming the address and the users
  // file, and the lines it wrote before it (warnings).
  const std::string& Banner() const { return FBanner; }
  const std::string& BeforeBanner() const { return FBeforeBanner; }
  // The next line it writes on standard error, without its line end (empty
  // once it has closed it, or after half a minute of silence).
  std::string NextLine();
  // Closes the reading end of its standard error: its next message meets a
  // closed pipe.
  void CloseStandardError();
  // Sends the signal and waits for the server to end; returns its status and
  // what else it wrote on standard error.
  TResult Stop(int Signal);

 private:
  pid_t FPid = -1;
  int FErr = -1;
  std::uint16_t FPort = 0;
  std::string FBanner;
  std::string FBeforeBanner;
};

// A folder of this process's own (0700, in the temporary folder), made on
// first use and removed with all it holds when the process ends, passed or
// failed: suites of several build trees and users may run at once on one
// machine, and none leaves files behind.
const std::string& ScratchDir();
// Writes Text to the file at Path (replacing it); a write that fails throws,
// which fails the test at once with the reason.
void WriteFile(const std::string& Path, const std::string& Text);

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
// The same with a pipe for each: Bytes are the whole of its standard input
// (a child that ends before it has read them is no fault of the test's).
// Its standard input or output may instead be closed, or output /dev/full.
struct TInetdStreams {
  bool InputClosed = false;
  enum class TOutput { Pipe, Closed, DevFull } Output = TOutput::Pipe;
  // When not 0, bounds the server's address space (RLIMIT_AS).
  std::size_t AddressSpace = 0;
};
TResult PipeInetd(const std::vector<std::string>& Args, const std::string& Bytes, TInetdStreams Streams = {});

}  // namespace apps_test
