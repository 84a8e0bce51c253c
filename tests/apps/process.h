// Running the built tools as a person would: a child process with its own
// standard output and error (through the test backend), and loopback peers
// for them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/backend.h"
#include "support/scripted_server.h"

namespace apps_test {

// Where the build put the tools (bin/ of a tree laid out like an installed one).
std::string Tool(const std::string& Name);
// The client's command line with these arguments.
std::vector<std::string> Vennick(std::vector<std::string> Args);

// An answer in two parts, a CR LF and a UTF-8 character cut between them; the
// server waits (Await) between the parts until the test lets it go on.
std::vector<testkit::TStep> AnswerInTwoParts();
// The client's command line for it on Port, filtered or raw, and what the
// client writes of it.
std::vector<std::string> AnswerInTwoPartsQuery(std::uint16_t Port, bool Raw);
std::string AnswerInTwoPartsWritten(bool Raw);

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
  // Called with the standard output so far as more of it arrives.
  std::function<void(const std::string&)> OnOut = {};
  // When set, the tool's resolver answers from this hosts file alone
  // (testkit::TProcessOptions::Hosts).
  std::optional<std::string> Hosts = std::nullopt;
};

// Runs the program and collects what it writes. A child that has not ended
// after a minute is killed, so that a hang fails the test instead of stalling it.
TResult RunProgram(const std::vector<std::string>& Args, const TRunOptions& Options = {});
// The same with standard error on a terminal, for what only happens on a
// terminal.
TResult RunWithTerminalStderr(const std::vector<std::string>& Args);
// Why a standard output of that kind cannot be had here; empty when it can.
std::string CannotGive(TRunOptions::TStdout Stdout);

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
  testkit::raw::TSocket FListen = testkit::raw::NoSocket;
  std::atomic<bool> FStopping{false};
  int FMaxSeconds;
  std::uint16_t FPort = 0;
  std::thread FThread;
};

}  // namespace apps_test
