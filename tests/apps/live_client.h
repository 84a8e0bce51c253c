// The client run in the background, for what a test must see while it runs:
// its output as it comes, a signal sent at a chosen moment. POSIX only.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/backend.h"

namespace apps_test {

struct TLiveOptions {
  // Standard output on a terminal rather than a pipe; what the child writes
  // there is read from the terminal's other side, line ends as it makes them.
  bool TerminalOut = false;
  // The most address space the child may take (RLIMIT_AS); 0: as inherited.
  unsigned long long AddressSpace = 0;
};

class TLiveClient {
 public:
  // Args[0] is the program; it runs in the C locale.
  explicit TLiveClient(const std::vector<std::string>& Args, const TLiveOptions& Options = {});
  ~TLiveClient();
  TLiveClient(const TLiveClient&) = delete;
  TLiveClient& operator=(const TLiveClient&) = delete;

  pid_t Pid() const { return FPid; }
  // Reads standard output until Text has appeared in it; false when the
  // output ended, or a minute passed, first. What was read is kept for
  // Collect.
  bool AwaitOutput(const std::string& Text);
  // Reads both outputs to their end and reaps the child.
  testkit::TProcessResult Collect();

 private:
  pid_t FPid = -1;
  int FOut = -1, FErr = -1;
  bool FTerminal = false;
  std::string FOutSoFar;
  bool FCollected = false;
};

}  // namespace apps_test
