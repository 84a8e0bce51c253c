// Running the built tools as a person would: a child process with its own
// standard output and error, and a background server that is stopped with a
// signal.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace apps_test {

// Where the build put the tools (bin/ of a tree laid out like an installed one).
std::string Tool(const std::string& Name);

struct TResult {
  int Status = -1;  // exit status, or 128 + signal number
  std::string Out;
  std::string Err;
};

struct TRunOptions {
  // NAME=VALUE settings on top of the inherited environment. A tool runs in
  // the C locale unless one of them names another, so that what it prints
  // does not depend on the locale of whoever runs the tests.
  std::vector<std::string> Env;
  enum class TStdout { Pipe, DevNull, DevFull, Closed } Stdout = TStdout::Pipe;
};

// Runs the program and collects what it writes. A child that has not ended
// after a minute is killed, so that a hang fails the test instead of stalling it.
TResult RunProgram(const std::vector<std::string>& Args, const TRunOptions& Options = {});
// The same with standard error on a pseudo-terminal, for what only happens
// on a terminal.
TResult RunWithTerminalStderr(const std::vector<std::string>& Args);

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

// A finger server that answers every query with bytes as fast as it can,
// without end: until the client goes away, the server is destroyed, or, so
// that a client that cannot stop it does not fill the machine, MaxSeconds
// have passed. One connection at a time.
class TEndlessServer {
 public:
  explicit TEndlessServer(int MaxSeconds = 10);
  ~TEndlessServer();
  TEndlessServer(const TEndlessServer&) = delete;
  TEndlessServer& operator=(const TEndlessServer&) = delete;
  std::uint16_t Port() const { return FPort; }

 private:
  void Serve();
  int FListen = -1;
  int FStop = -1;
  int FMaxSeconds;
  std::uint16_t FPort = 0;
  std::thread FThread;
};

// A plain client for checking the server byte for byte: connects, sends the
// bytes, and reads until the server closes.
std::string Ask(std::uint16_t Port, const std::string& Bytes);
// A connection that stays open and silent until it is closed.
int OpenIdle(std::uint16_t Port);

}  // namespace apps_test
